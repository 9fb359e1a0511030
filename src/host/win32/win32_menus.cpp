// The page's menus as Win32 pop-up menus.
#include "host/win32/win32_menus.h"

#include <algorithm>
#include <cmath>

#include "host/host_texts.h"
#include "host/win32/win32_window.h"
#include "platform/win32/utf16.h"

namespace orvella::host::win32 {
namespace {

constexpr UINT kMaxCommand = 0xFFFF;  // WM_COMMAND carries the id in 16 bits

// A 32-bit top-down DIB section of the size; `bits` receives its BGRA pixels.
HBITMAP dib_section(int width, int height, void** bits)
{
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = width;
    header.bV5Height = -height;  // rows top to bottom
    header.bV5Planes = 1;
    // With 4 bytes a pixel, rows need no padding, so callers can fill the pixels as one continuous
    // run.
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // The masks apply to little-endian 32-bit values: blue is the lowest byte and alpha the
    // highest, which gives the byte order B, G, R, A in memory.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    return bitmap;
}

}  // namespace

// The text "Save & exit" with an accelerator shown as "Ctrl+S" becomes "Save && exit", a tab and
// "Ctrl+S". Text that cannot be converted to UTF-16 becomes empty.
std::wstring menu_item_text(std::string_view text, const std::optional<Accelerator>& accelerator)
{
    const auto literal = [](std::string_view in) {
        std::string out;
        out.reserve(in.size());
        for (const char c : in) {
            // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would
            // pass for control characters without this cast.
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F)
                out += ' ';  // a tab would start the accelerator column, a line break the layout
            else if (c == '&')
                out += "&&";  // a single '&' would underline the next character as a mnemonic
            else
                out += c;
        }
        return platform::win32::to_utf16(out).value_or(std::wstring());
    };
    std::wstring out = literal(text);
    // The tab is added outside the helper, which would turn it into a space.
    if (accelerator)
        out += L"\t" + literal(accelerator_text(*accelerator));
    return out;
}

// Scales the image to fit a square, keeping its proportions and centring it on transparent pixels.
// A 64 by 32 image in a side of 16 has scale 0.25, becomes 16 by 8 and starts at row 4. Each
// target pixel averages the block of source pixels it covers.
RgbaImage fit_square(const RgbaImage& image, int side)
{
    RgbaImage out;
    out.width = out.height = static_cast<std::uint32_t>(std::max(side, 1));
    out.rgba.assign(std::size_t{out.width} * out.height * 4, 0);
    const std::uint64_t width = image.width;
    const std::uint64_t height = image.height;
    // The loops below index the pixels without further checks, so the byte count must match the
    // dimensions exactly. Otherwise the result is a fully transparent square.
    if (width == 0 || height == 0 || image.rgba.size() != width * height * 4)
        return out;
    const double scale = std::min(double(out.width) / double(width), double(out.height) / double(height));
    // At least one pixel is kept in each direction: a 1000 by 1 image in a side of 16 would have a
    // height of 0.016, which rounds to 0.
    const std::uint64_t fit_w = std::clamp<std::uint64_t>(std::llround(double(width) * scale), 1, out.width);
    const std::uint64_t fit_h = std::clamp<std::uint64_t>(std::llround(double(height) * scale), 1, out.height);
    const std::uint64_t left = (out.width - fit_w) / 2;
    const std::uint64_t top = (out.height - fit_h) / 2;
    for (std::uint64_t ty = 0; ty < fit_h; ++ty) {
        const std::uint64_t y0 = ty * height / fit_h;
        // The source rows are y0 up to but not including y1. Shrinking 32 rows to 8 takes 4 rows
        // for each target row. Enlarging 8 rows to 16 would give an empty range for row 0 (0 to
        // 0), so the maximum forces one row; y0 stays below the height, so y1 never passes it.
        const std::uint64_t y1 = std::max(y0 + 1, (ty + 1) * height / fit_h);
        for (std::uint64_t tx = 0; tx < fit_w; ++tx) {
            const std::uint64_t x0 = tx * width / fit_w;
            const std::uint64_t x1 = std::max(x0 + 1, (tx + 1) * width / fit_w);
            // Colours weighted by their alpha, so transparent pixels add no dark fringe.
            std::uint64_t r = 0, g = 0, b = 0, a = 0;
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint8_t* row = image.rgba.data() + (y * width + x0) * 4;
                for (std::uint64_t x = x0; x < x1; ++x, row += 4) {
                    r += std::uint64_t{row[0]} * row[3];
                    g += std::uint64_t{row[1]} * row[3];
                    b += std::uint64_t{row[2]} * row[3];
                    a += row[3];
                }
            }
            const std::uint64_t count = (y1 - y0) * (x1 - x0);
            std::uint8_t* to = out.rgba.data() + ((top + ty) * out.width + left + tx) * 4;
            // Colour is divided by the summed alpha, alpha by the number of pixels. One opaque red
            // and one transparent pixel give red 255 and alpha 127. With no alpha at all the
            // colour stays zero, which also avoids a division by zero.
            if (a != 0) {
                to[0] = static_cast<std::uint8_t>(r / a);
                to[1] = static_cast<std::uint8_t>(g / a);
                to[2] = static_cast<std::uint8_t>(b / a);
            }
            to[3] = static_cast<std::uint8_t>(a / count);
        }
    }
    return out;
}

// Menus draw their item bitmaps with premultiplied alpha, so each colour is multiplied by the
// alpha while red and blue change places. The caller owns the bitmap and gets null if none could
// be made.
HBITMAP menu_bitmap(const RgbaImage& image, int side)
{
    const RgbaImage fitted = fit_square(image, side);
    void* bits = nullptr;
    HBITMAP bitmap = dib_section(static_cast<int>(fitted.width), static_cast<int>(fitted.height), &bits);
    if (!bitmap || bits == nullptr)
        return bitmap;
    auto* bgra = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < fitted.rgba.size(); i += 4) {
        const unsigned alpha = fitted.rgba[i + 3];
        // Adding 127 rounds to the nearest value: colour 201 at alpha 100 gives 20227 / 255 = 79,
        // where plain division would give 78.
        bgra[i + 0] = static_cast<std::uint8_t>((fitted.rgba[i + 2] * alpha + 127) / 255);
        bgra[i + 1] = static_cast<std::uint8_t>((fitted.rgba[i + 1] * alpha + 127) / 255);
        bgra[i + 2] = static_cast<std::uint8_t>((fitted.rgba[i + 0] * alpha + 127) / 255);
        bgra[i + 3] = static_cast<std::uint8_t>(alpha);
    }
    return bitmap;
}

// Unlike a menu bitmap, the icon takes its colours unmultiplied, so the bytes are only reordered.
// The caller owns the icon; null means that one of the steps failed.
HICON icon_from_image(const RgbaImage& image, int side)
{
    const RgbaImage fitted = fit_square(image, side);
    const int size = static_cast<int>(fitted.width);
    void* bits = nullptr;
    HBITMAP color = dib_section(size, size, &bits);
    if (!color || bits == nullptr) {
        if (color)
            DeleteObject(color);
        return nullptr;
    }
    auto* bgra = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < fitted.rgba.size(); i += 4) {
        bgra[i + 0] = fitted.rgba[i + 2];
        bgra[i + 1] = fitted.rgba[i + 1];
        bgra[i + 2] = fitted.rgba[i + 0];
        bgra[i + 3] = fitted.rgba[i + 3];
    }
    // The alpha channel decides; the mask only has to exist (all zero: nothing inverted).
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>((size + 15) / 16 * 2) * size, 0);
    // Rows of a one-bit bitmap are padded to 16 bits, which the size of the zero buffer follows:
    // for 20 pixels, (20 + 15) / 16 * 2 = 4 bytes a row.
    HBITMAP mask = CreateBitmap(size, size, 1, 1, zeros.data());
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
    // The icon has its own copies of both bitmaps, so these are deleted whether or not it was
    // made.
    DeleteObject(color);
    if (mask)
        DeleteObject(mask);
    return icon;
}

// The returned pointer is never null. A failure shows as a null handle(), which callers have to
// test before they use the menu.
std::shared_ptr<NativeMenu> NativeMenu::build(const MenuView& view, int icon_side)
{
    std::shared_ptr<NativeMenu> menu(new NativeMenu());
    menu->m_menu = CreatePopupMenu();
    if (!menu->m_menu)
        return menu;
    for (const MenuView& item : view.items)
        menu->append(menu->m_menu, item, icon_side, 1);
    return menu;
}

NativeMenu::~NativeMenu()
{
    if (m_menu)
        DestroyMenu(m_menu);  // with its submenus
    // A menu does not own the bitmaps of its items, so they are deleted here, after the menu that
    // refers to them.
    for (HBITMAP bitmap : m_bitmaps)
        DeleteObject(bitmap);
}

// Command ids start at 1: id 1 is m_items[0]. Zero belongs to entries without a command and is
// refused before the subtraction could wrap around.
std::optional<std::uint64_t> NativeMenu::item_of(UINT command) const
{
    if (command == 0 || command > m_items.size())
        return std::nullopt;
    return m_items[command - 1];
}

void NativeMenu::append(HMENU into, const MenuView& item, int icon_side, std::size_t depth)
{
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    // The present count is the position after the last item. It is -1 if the call fails, hence the
    // lower limit of 0 at the insertion.
    const int position = GetMenuItemCount(into);
    if (item.separator()) {
        info.fMask = MIIM_FTYPE;
        info.fType = MFT_SEPARATOR;
        InsertMenuItemW(into, static_cast<UINT>(std::max(position, 0)), TRUE, &info);
        return;
    }
    std::wstring text = menu_item_text(item.text, item.accelerator);
    info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_STATE | MIIM_ID;
    info.fType = MFT_STRING;
    // The structure only points into the text, which therefore has to live until the item is
    // inserted.
    info.dwTypeData = text.data();
    info.fState = item.enabled ? MFS_ENABLED : MFS_DISABLED;
    if (item.kind == MenuKind::Check && item.checked)
        info.fState |= MFS_CHECKED;
    HMENU submenu = nullptr;
    // A submenu at the depth limit, or one whose pop-up could not be made, is still shown, but
    // without children and with id 0, which item_of() turns away.
    if (item.kind == MenuKind::Submenu && depth < kMaxMenuDepth) {
        submenu = CreatePopupMenu();
        if (submenu) {
            info.fMask |= MIIM_SUBMENU;
            info.hSubMenu = submenu;
        }
    } else if (item.kind != MenuKind::Submenu) {
        // The id is the item's index plus one, the size after the push. The last one given is
        // 65535; after that the list stops growing.
        if (m_items.size() < kMaxCommand) {
            m_items.push_back(item.rid);
            info.wID = static_cast<UINT>(m_items.size());
        } else {
            info.fState = MFS_DISABLED;  // no command id left for it: shown, never chosen
        }
    }
    if (item.icon != nullptr) {
        if (HBITMAP bitmap = menu_bitmap(*item.icon, icon_side)) {
            // Recorded before the insertion, so the destructor frees the bitmap even if the item
            // is not inserted.
            m_bitmaps.push_back(bitmap);
            info.fMask |= MIIM_BITMAP;
            info.hbmpItem = bitmap;
        }
    }
    // Only a successful insertion hands the submenu to its parent, so after a failure it must be
    // destroyed here. An id already taken stays in m_items, and later ids still match their index.
    if (!InsertMenuItemW(into, static_cast<UINT>(std::max(position, 0)), TRUE, &info)) {
        if (submenu)
            DestroyMenu(submenu);
        return;
    }
    // The children come after the submenu is attached, so whatever is added below is destroyed
    // along with the top menu.
    if (submenu)
        for (const MenuView& child : item.items)
            append(submenu, child, icon_side, depth + 1);
}

// Without TPM_RETURNCMD the choice is not returned here: it reaches the owner window as WM_COMMAND
// and from there Win32Menus::command().
void track_popup(HWND owner, const NativeMenu& menu, POINT screen)
{
    TrackPopupMenuEx(menu.handle(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, owner, nullptr);
}

// The menu is built at once, so that a failure can still be returned to the caller; only the
// tracking is posted. The task shares ownership of the menu and so keeps it alive until it runs.
Status Win32Menus::popup(std::string_view window, const MenuView& menu, std::optional<LogicalPoint> at)
{
    HWND owner = m_hooks.window(window);
    if (!owner)
        return fail(window_not_found_text(window));
    if (at && !menu_position_in_range(*at))
        return fail(std::string(kMenuPositionOutsideText));
    const UINT dpi = GetDpiForWindow(owner);
    std::optional<POINT> client;
    if (at) {
        // A DPI of zero, the answer for a window that is no longer valid, counts as scale 1.
        const double scale = (dpi == 0 ? kBaseDpi : double(dpi)) / kBaseDpi;
        client = POINT{static_cast<LONG>(std::lround(at->x * scale)), static_cast<LONG>(std::lround(at->y * scale))};
    }
    auto built = NativeMenu::build(menu, GetSystemMetricsForDpi(SM_CXSMICON, dpi ? dpi : USER_DEFAULT_SCREEN_DPI));
    if (!built->handle())
        return fail("the menu could not be made: " + platform::win32::system_error_text(GetLastError()));
    // TrackPopupMenuEx runs a modal loop until the user chooses: the page's call is answered first.
    m_hooks.post([this, label = std::string(window), built, client] { track(label, built, client); });
    return {};
}

Status Win32Menus::set_window_menu(std::string_view window, const MenuView* menu)
{
    HWND owner = m_hooks.window(window);
    if (!owner)
        return fail(window_not_found_text(window));
    if (menu == nullptr) {
        if (const auto it = m_window_menus.find(window); it != m_window_menus.end())
            m_window_menus.erase(it);
        return {};
    }
    const UINT dpi = GetDpiForWindow(owner);
    auto built = NativeMenu::build(*menu, GetSystemMetricsForDpi(SM_CXSMICON, dpi ? dpi : USER_DEFAULT_SCREEN_DPI));
    if (!built->handle())
        return fail("the menu could not be made: " + platform::win32::system_error_text(GetLastError()));
    // The old menu is replaced only once the new one exists, so a failed build leaves it in place.
    // A pop-up still open on the old menu holds its own reference.
    m_window_menus.insert_or_assign(std::string(window), std::move(built));
    return {};
}

// The result tells the caller whether the window has a menu at all, not whether it opened: the
// task may still find another menu being tracked. The point 0,0 is the top left corner of the
// window's inner area.
bool Win32Menus::open_window_menu(std::string_view window)
{
    const auto it = m_window_menus.find(window);
    if (it == m_window_menus.end())
        return false;
    m_hooks.post([this, label = std::string(window), menu = it->second] { track(label, menu, POINT{0, 0}); });
    return true;
}

// Ids are only unique within one menu, so the command is read against the menu last tracked for
// this owner. False means that the command is not from that menu.
bool Win32Menus::command(HWND owner, std::string_view window, UINT command)
{
    const auto it = m_tracked.find(owner);
    if (it == m_tracked.end())
        return false;
    const auto item = it->second->item_of(command);
    if (!item)
        return false;
    if (m_hooks.events.chosen)
        m_hooks.events.chosen(*item, std::string(window));
    return true;
}

void Win32Menus::window_destroyed(HWND owner, std::string_view window)
{
    // Windows can reuse a handle value, so an old entry could otherwise answer for a new window.
    // If this menu is being tracked right now, track() still holds a reference to it.
    m_tracked.erase(owner);
    if (const auto it = m_window_menus.find(window); it != m_window_menus.end())
        m_window_menus.erase(it);
}

void Win32Menus::track(std::string window, std::shared_ptr<NativeMenu> menu, std::optional<POINT> client_point)
{
    if (m_tracking)
        return;  // one menu open at a time: Windows refuses a second pop-up while one is tracked
    HWND owner = m_hooks.window(window);
    if (!owner)
        return;  // the window went while the task waited
    POINT screen{};
    // The point is converted when the menu opens, not when it was asked for, so it follows a
    // window moved in between. With no point given, the menu opens at the cursor.
    if (client_point) {
        screen = *client_point;
        ClientToScreen(owner, &screen);
    } else {
        GetCursorPos(&screen);
    }
    m_tracked.insert_or_assign(owner, menu);  // kept until the next pop-up: WM_COMMAND comes after
    // The pop-up's own message loop can run another posted track() before this one returns; the
    // flag makes that call end at once.
    m_tracking = true;
    track_popup(owner, *menu, screen);
    m_tracking = false;
}

}  // namespace orvella::host::win32
