// The clipboard's formats copied out and placed back (EnumClipboardFormats, global blocks, enhanced metafiles).
#include "platform/win32/clipboard_content.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/utf16.h"

namespace orvella::platform::win32 {
namespace {

// Copies the formats of an open clipboard into a snapshot and puts a snapshot back.
// copy_open_clipboard() lists the formats, asks format_handling() what to do with each, and copies
// bytes only after the room has been shared out. place_snapshot() goes the other way, turning
// names into ids and handing new memory to the system. format_name() and format_id() must stay
// each other's inverse, or data would return under another format. The clipboard is not opened,
// emptied or closed here, so that falls to the caller.
constexpr std::string_view kStandardPrefix = "CF_";

// "CF_<number>" with a number below the registered range; 0 otherwise.
UINT standard_format(std::string_view name)
{
    if (name.substr(0, kStandardPrefix.size()) != kStandardPrefix)
        return 0;
    const std::string_view digits = name.substr(kStandardPrefix.size());
    // Five digits keep the value below 100000, so the sum cannot overflow.
    if (digits.empty() || digits.size() > 5)
        return 0;
    UINT value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + static_cast<UINT>(c - '0');
    }
    // 0xC000 is 49152, where registered formats begin: "CF_13" gives 13, while "CF_49152" gives 0.
    return value < 0xC000 ? value : 0;
}

bool is_text_form(UINT format)
{
    // CF_LOCALE goes with the text because the system uses it to convert CF_TEXT to Unicode.
    return format == CF_UNICODETEXT || format == CF_TEXT || format == CF_OEMTEXT || format == CF_LOCALE;
}

struct Found {
    UINT format;
    std::string name;
    // Owned by the clipboard and usable only while it stays open, so it is never freed here.
    HANDLE data;
    std::size_t size;
    bool metafile;
};

std::optional<std::string> copy_bytes(const Found& found)
{
    std::string bytes(found.size, '\0');
    if (found.metafile) {
        const UINT size = static_cast<UINT>(found.size);
        if (GetEnhMetaFileBits(static_cast<HENHMETAFILE>(found.data), size, reinterpret_cast<BYTE*>(bytes.data())) != size)
            return std::nullopt;
        return bytes;
    }
    const void* source = GlobalLock(found.data);
    if (!source)
        return std::nullopt;
    std::memcpy(bytes.data(), source, found.size);
    // Only unlocked, not freed: the block still belongs to the clipboard.
    GlobalUnlock(found.data);
    return bytes;
}

}  // namespace

// The answer depends on what else is present. With CF_UNICODETEXT there, CF_TEXT is Synthesized
// and need not be kept; alone, it is copied, or the text would be lost.
FormatHandling format_handling(UINT format, const std::set<UINT>& present)
{
    // What the system converts on its own: "Synthesized Clipboard Formats" in
    // https://learn.microsoft.com/en-us/windows/win32/dataxchg/clipboard-formats
    const auto has = [&](UINT other) { return present.count(other) != 0; };
    switch (format) {
    case CF_TEXT:
    case CF_OEMTEXT:
    case CF_LOCALE:
        return has(CF_UNICODETEXT) ? FormatHandling::Synthesized : FormatHandling::Copy;
    case CF_DIBV5:
        return has(CF_DIB) ? FormatHandling::Synthesized : FormatHandling::Copy;
    case CF_BITMAP:
        // A bitmap is a GDI handle, not a memory block, so without a CF_DIB beside it there are no
        // bytes to copy.
        return has(CF_DIB) ? FormatHandling::Synthesized : FormatHandling::LiveHandle;
    case CF_METAFILEPICT:  // a memory block that holds a metafile handle
        return has(CF_ENHMETAFILE) ? FormatHandling::Synthesized : FormatHandling::LiveHandle;
    case CF_ENHMETAFILE:
        return FormatHandling::Metafile;
    case CF_PALETTE:
    case CF_OWNERDISPLAY:
    case CF_DSPTEXT:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE:
        return FormatHandling::LiveHandle;
    default:
        break;
    }
    // The private and GDI-object ranges hold whatever the owner chose, freed by the owner alone.
    if ((format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST) || (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST))
        return FormatHandling::LiveHandle;
    return FormatHandling::Copy;
}

std::optional<std::string> format_name(UINT format)
{
    if (format < 0xC000)
        return std::string(kStandardPrefix) + std::to_string(format);
    wchar_t name[256];
    const int length = GetClipboardFormatNameW(format, name, static_cast<int>(std::size(name)));
    if (length <= 0)
        return std::nullopt;
    std::optional<std::string> utf8 = to_utf8(std::wstring_view(name, static_cast<std::size_t>(length)));
    // A registered name that reads like "CF_13" would come back from format_id() as standard
    // format 13, so it counts as having no usable name.
    if (!utf8 || standard_format(*utf8) != 0)
        return std::nullopt;
    return utf8;
}

UINT format_id(std::string_view name)
{
    if (const UINT standard = standard_format(name))
        return standard;
    std::optional<std::wstring> wide = to_utf16(name);
    if (!wide || wide->empty())
        return 0;
    // Registering a name that already exists returns its existing id, so names stay valid where
    // stored ids might not.
    return RegisterClipboardFormatW(wide->c_str());
}

ClipboardSnapshot copy_open_clipboard(std::size_t max_bytes)
{
    std::vector<UINT> formats;
    for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format))
        formats.push_back(format);
    // The whole list is gathered before the first decision, because a format may depend on one
    // listed after it.
    const std::set<UINT> present(formats.begin(), formats.end());

    ClipboardSnapshot snapshot;
    std::vector<Found> found;
    for (UINT format : formats) {
        const FormatHandling handling = format_handling(format, present);
        // Not named in left_out, since the system makes it again from the format that is kept.
        if (handling == FormatHandling::Synthesized)
            continue;
        std::optional<std::string> name = format_name(format);
        if (!name || handling == FormatHandling::LiveHandle) {
            snapshot.left_out.push_back(name.value_or(std::string(kStandardPrefix) + std::to_string(format)));
            continue;
        }
        // Asking for the data makes an owner that delays rendering render it now.
        HANDLE data = GetClipboardData(format);
        const bool metafile = handling == FormatHandling::Metafile;
        std::size_t size = 0;
        // With no buffer, GetEnhMetaFileBits returns the size needed. A missing handle leaves the
        // size at 0, which is treated as nothing to copy.
        if (data)
            size = metafile ? GetEnhMetaFileBits(static_cast<HENHMETAFILE>(data), 0, nullptr) : GlobalSize(data);
        if (size == 0) {
            snapshot.left_out.push_back(*name);
            continue;
        }
        found.push_back({format, std::move(*name), data, size, metafile});
    }

    // The text forms get the room first; the items keep the owner's order.
    std::vector<bool> keep(found.size(), false);
    std::size_t room = max_bytes;
    // With room for 1000 bytes, an image of 900 listed before a text of 200 loses: the text leaves
    // 800. A format that does not fit does not stop smaller ones after it.
    for (bool text_pass : {true, false}) {
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (is_text_form(found[i].format) != text_pass)
                continue;
            if (found[i].size <= room) {
                keep[i] = true;
                room -= found[i].size;
            } else {
                snapshot.left_out.push_back(found[i].name);
            }
        }
    }
    // Walks the original order again, so taking text first does not change the order of the items.
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!keep[i])
            continue;
        if (std::optional<std::string> bytes = copy_bytes(found[i]))
            snapshot.items.push_back({std::move(found[i].name), std::move(*bytes)});
        else
            snapshot.left_out.push_back(std::move(found[i].name));
    }
    return snapshot;
}

bool place_snapshot(const ClipboardSnapshot& snapshot)
{
    // One failure does not stop the rest, so false can mean that some formats were placed. An
    // empty snapshot gives true.
    bool all = true;
    for (const ClipboardItem& item : snapshot.items) {
        const UINT format = format_id(item.format);
        if (format == 0) {
            all = false;
        } else if (format == CF_ENHMETAFILE) {
            HENHMETAFILE metafile = SetEnhMetaFileBits(static_cast<UINT>(item.bytes.size()),
                                                       reinterpret_cast<const BYTE*>(item.bytes.data()));
            // Once SetClipboardData succeeds the system owns the metafile; it is deleted here only
            // when refused.
            if (!metafile || !SetClipboardData(CF_ENHMETAFILE, metafile)) {
                if (metafile)
                    DeleteEnhMetaFile(metafile);
                all = false;
            }
        } else if (!place(format, global_copy(item.bytes.data(), item.bytes.size()))) {
            all = false;
        }
    }
    return all;
}

HGLOBAL global_copy(const void* data, std::size_t bytes)
{
    // SetClipboardData wants movable memory. At least one byte is asked for, because a movable
    // block of size 0 is created discarded and could not be locked; for empty data that byte is
    // zero.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, std::max<std::size_t>(bytes, 1));
    if (!memory)
        return nullptr;
    void* target = GlobalLock(memory);
    if (!target) {
        GlobalFree(memory);
        return nullptr;
    }
    if (bytes != 0)
        std::memcpy(target, data, bytes);
    GlobalUnlock(memory);
    return memory;
}

bool place(UINT format, HGLOBAL memory)
{
    // Lets a caller pass the result of global_copy() straight in without checking it.
    if (!memory)
        return false;
    if (!SetClipboardData(format, memory)) {
        // Ownership passes to the system only on success, so a refused block is freed here. The
        // caller must not use or free the memory after either outcome.
        GlobalFree(memory);
        return false;
    }
    return true;
}

}  // namespace orvella::platform::win32
