// The host's Win32 backend: the configured windows with their WebView2 web views, the message
// loop and the window operations.
//
//  [X] Windows from WindowSettings (see win32_window.h)
//  [X] Message loop; exit code from WM_QUIT; the loop ends when the last window is gone
//  [X] Tasks posted from other threads run on the user-interface thread
//  [X] Native window handle (HWND) for the desktop layer and the panel subclass
//  [X] Window operations: size, position, drag, minimize, maximize, close, destroy, info
//  [X] WebView2 web view in every window (see webview2_view.h): page bridge, events into the
//      page, the controller for the platform web-view step (permission requests)
//  [X] One environment for all windows; user data under %LOCALAPPDATA%\<identifier>
//  [X] COM initialised single-threaded on the user-interface thread
//  [X] PNG and ICO images decoded by WIC (wic_image_decoder.h)
//  [X] Developer tools opened from the page in the development flavour (no close in WebView2)
//  [X] Menus as pop-ups and window menus on F10 (win32_menus.h); tray icons (win32_tray.h)
//  [X] Predefined editing items run in the page: execCommand, and paste as inserted clipboard text
//  [X] Package type "msi" for the executable our MSI installed (msi_installation.h)
#include <windows.h>
#include <shlobj.h>

#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host_backend.h"
#include "host/host_core.h"
#include "config/build_settings.h"
#include "host/win32/msi_installation.h"
#include "host/win32/win32_backend.h"
#include "host/win32/webview2_runtime.h"
#include "host/win32/webview2_view.h"
#include "host/win32/wic_image_decoder.h"
#include "host/win32/win32_menus.h"
#include "host/win32/win32_tray.h"
#include "host/win32/win32_window.h"
#include "platform/win32/utf16.h"

namespace orvella::host {
namespace {

using win32::ComPtr;

constexpr wchar_t kTaskWindowClass[] = L"OrvellaHostTasks";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr std::string_view kNoWebViewText = "the window has no web view";

struct WindowEntry {
    std::string label;
    HWND window = nullptr;
    std::string address;  // what its web view was asked to load
    std::unique_ptr<win32::WebView2View> view;
    win32::ViewOptions view_options;
    // What program code attached to the platform web view; attached again to a replacement.
    std::vector<std::function<void(void*)>> view_steps;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
};

// %LOCALAPPDATA%\<identifier>: the web view keeps the page's cookies and storage there.
std::wstring user_data_folder(std::string_view identifier)
{
    PWSTR base = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)) && base != nullptr)
        folder = std::wstring(base) + L"\\" + platform::win32::to_utf16(identifier).value_or(L"orvella");
    CoTaskMemFree(base);
    return folder;
}

double scale_of(HWND window) { return static_cast<double>(GetDpiForWindow(window)) / win32::kBaseDpi; }

MonitorInfo monitor_info(HMONITOR monitor)
{
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    MonitorInfo out;
    if (!GetMonitorInfoW(monitor, &info))
        return out;
    out.name = platform::win32::to_utf8(info.szDevice).value_or(std::string());
    out.position = {info.rcMonitor.left, info.rcMonitor.top};
    out.size = {info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top};
    out.work_area_position = {info.rcWork.left, info.rcWork.top};
    out.work_area_size = {info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top};
    UINT dpi = 0;
    HDC screen = GetDC(nullptr);
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
    out.scale_factor = dpi ? dpi / win32::kBaseDpi : 1.0;
    return out;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) noexcept
{
    try {
        reinterpret_cast<std::vector<MonitorInfo>*>(data)->push_back(monitor_info(monitor));
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

class Win32Backend final : public HostBackend {
public:
    explicit Win32Backend(HostCore& core)
        : m_core(core),
          m_menus(win32::Win32Menus::Hooks{
              [this](std::string_view label) -> HWND {
                  const WindowEntry* entry = find(label);
                  return entry != nullptr ? entry->window : nullptr;
              },
              [this](std::function<void()> task) { post_to_ui_thread(std::move(task)); },
              [this](std::uint64_t item, std::string window) { m_core.menu_item_activated(item, window); }})
    {
    }
    ~Win32Backend() override
    {
        // Tasks never run (the loop has ended) may hold web views: they go while COM still works.
        {
            std::deque<std::function<void()>> dropped;
            std::lock_guard lock(m_tasks_mutex);
            dropped.swap(m_tasks);
        }
        // The notification area keeps icons of a process that is gone until the mouse passes
        // over them: every icon is deleted here, before anything else goes.
        m_tray.reset();
        if (m_tray_icon)
            DestroyIcon(m_tray_icon);
        for (auto& entry : m_entries) {
            entry->view.reset();
            if (entry->window)
                DestroyWindow(entry->window);
        }
        m_environment.Reset();
        if (m_tasks_window)
            DestroyWindow(m_tasks_window);
        if (m_icon)
            DestroyIcon(m_icon);
        if (m_com_initialised)
            CoUninitialize();
    }

    Status init()
    {
        // Logical sizes are scaled per monitor by the host itself.
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &tasks_proc;
        window_class.hInstance = instance;
        window_class.lpszClassName = kTaskWindowClass;
        if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return fail("cannot register the host's task window: " + platform::win32::system_error_text(GetLastError()));
        m_tasks_window =
            CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
        if (!m_tasks_window)
            return fail("cannot create the host's task window: " + platform::win32::system_error_text(GetLastError()));
        SetWindowLongPtrW(m_tasks_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        m_icon = win32::icon_from_rgba(m_core.config().default_window_icon);
        m_tray_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(32512), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
        Result<std::unique_ptr<win32::Win32Tray>> tray = win32::Win32Tray::create(
            win32::Win32Tray::Hooks{
                [this](std::uint64_t rid, const TrayClick& click) { m_core.tray_clicked(rid, click); },
                [this](std::uint64_t item) { m_core.menu_item_activated(item, ""); }},
            m_tray_icon ? m_tray_icon : m_icon);
        if (tray)
            m_tray = std::move(tray.value());  // without it, tray operations answer that none is available

        // The runtime's objects live in this thread's single-threaded apartment.
        const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        if (FAILED(com))
            return fail("cannot initialise COM on the user-interface thread: " + win32::hresult_text(com));
        m_com_initialised = true;
        Result<win32::WebView2Runtime> runtime = win32::WebView2Runtime::load();
        if (!runtime)
            return runtime.failure();
        m_runtime.emplace(std::move(runtime.value()));
        m_environment_settings.user_data_folder = user_data_folder(m_core.config().identifier);
        m_environment_settings.secure_schemes.push_back(platform::win32::to_utf16(kLocalScheme).value_or(L""));
        // Local pages live at orvella://localhost/..., as on the other backend: that origin may
        // fetch its own content.
        m_environment_settings.allowed_origins.push_back(
            platform::win32::to_utf16(std::string(kLocalScheme) + "://localhost").value_or(L""));
        Result<ComPtr<ICoreWebView2Environment>> created = m_runtime->create_environment(m_environment_settings);
        if (!created)
            return created.failure();
        m_environment = std::move(created.value());
        return {};
    }


    int run_loop() override
    {
        MSG message{};
        for (;;) {
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got == 0)
                return static_cast<int>(message.wParam);
            if (got == -1)
                return 1;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    void post_to_ui_thread(std::function<void()> task) override
    {
        {
            std::lock_guard lock(m_tasks_mutex);
            m_tasks.push_back(std::move(task));
        }
        PostMessageW(m_tasks_window, kRunTasks, 0, 0);
    }

    std::vector<std::string> window_labels() const override
    {
        std::vector<std::string> labels;
        for (const auto& entry : m_entries)
            if (entry->window)
                labels.push_back(entry->label);
        return labels;
    }
    std::vector<std::string> webview_labels() const override { return window_labels(); }
    std::optional<std::string> window_of_webview(std::string_view webview) const override
    {
        if (find(webview) == nullptr)
            return std::nullopt;
        return std::string(webview);
    }
    std::optional<std::string> current_address(std::string_view webview) const override
    {
        const WindowEntry* entry = find(webview);
        if (entry == nullptr || !entry->view)
            return std::nullopt;
        return entry->view->current_address();
    }

    Result<WindowInfo> window_info(std::string_view label) override
    {
        const WindowEntry* entry = find(label);
        if (entry == nullptr)
            return no_window(label);
        HWND window = entry->window;
        WindowInfo info;
        info.scale_factor = scale_of(window);
        RECT outer{};
        GetWindowRect(window, &outer);
        RECT inner{};
        GetClientRect(window, &inner);
        POINT origin{0, 0};
        ClientToScreen(window, &origin);
        info.inner_position = {origin.x, origin.y};
        info.outer_position = {outer.left, outer.top};
        info.inner_size = {inner.right, inner.bottom};
        info.outer_size = {outer.right - outer.left, outer.bottom - outer.top};
        const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
        const LONG_PTR extended = GetWindowLongPtrW(window, GWL_EXSTYLE);
        info.minimized = IsIconic(window) != FALSE;
        info.maximized = IsZoomed(window) != FALSE;
        info.focused = GetForegroundWindow() == window;
        info.decorated = (style & WS_CAPTION) == WS_CAPTION;
        info.resizable = (style & WS_THICKFRAME) != 0;
        info.maximizable = entry->maximizable;
        info.minimizable = entry->minimizable;
        info.closable = entry->closable;
        info.visible = IsWindowVisible(window) != FALSE;
        info.enabled = IsWindowEnabled(window) != FALSE;
        info.always_on_top = (extended & WS_EX_TOPMOST) != 0;
        const int length = GetWindowTextLengthW(window);
        std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
        title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), length + 1)));
        info.title = platform::win32::to_utf8(title).value_or(std::string());
        info.theme = "light";
        info.current_monitor = monitor_info(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
        return info;
    }

    std::vector<MonitorInfo> monitors() override
    {
        std::vector<MonitorInfo> all;
        EnumDisplayMonitors(nullptr, nullptr, &collect_monitor, reinterpret_cast<LPARAM>(&all));
        return all;
    }
    std::optional<MonitorInfo> primary_monitor() override
    {
        return monitor_info(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    }
    Result<Point> cursor_position() override
    {
        POINT point{};
        if (!GetCursorPos(&point))
            return fail("cannot read the cursor position: " + platform::win32::system_error_text(GetLastError()));
        return Point{point.x, point.y};
    }
    Result<Point> webview_position(std::string_view webview) override
    {
        if (find(webview) == nullptr)
            return no_window(webview);
        return Point{0, 0};  // the web view fills its window's inner area
    }
    Result<Extent> webview_size(std::string_view webview) override
    {
        const WindowEntry* entry = find(webview);
        if (entry == nullptr)
            return no_window(webview);
        RECT inner{};
        GetClientRect(entry->window, &inner);
        return Extent{inner.right, inner.bottom};
    }

    Status set_logical_size(std::string_view label, double width, double height) override
    {
        const WindowEntry* entry = find(label);
        if (entry == nullptr)
            return no_window(label);
        const UINT dpi = GetDpiForWindow(entry->window);
        const SIZE inner = win32::physical_size(width, height, dpi);
        RECT frame{0, 0, inner.cx, inner.cy};
        AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(entry->window, GWL_STYLE)), FALSE,
                                 static_cast<DWORD>(GetWindowLongPtrW(entry->window, GWL_EXSTYLE)), dpi);
        SetWindowPos(entry->window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return {};
    }
    Status set_logical_position(std::string_view label, double x, double y) override
    {
        const WindowEntry* entry = find(label);
        if (entry == nullptr)
            return no_window(label);
        const double scale = scale_of(entry->window);
        SetWindowPos(entry->window, nullptr, static_cast<int>(std::lround(x * scale)),
                     static_cast<int>(std::lround(y * scale)), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return {};
    }
    Status start_dragging(std::string_view label) override
    {
        const WindowEntry* entry = find(label);
        if (entry == nullptr)
            return no_window(label);
        ReleaseCapture();
        SendMessageW(entry->window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
        return {};
    }
    Status minimize(std::string_view label) override { return show(label, SW_MINIMIZE); }
    Status toggle_maximize(std::string_view label) override
    {
        const WindowEntry* entry = find(label);
        if (entry == nullptr)
            return no_window(label);
        ShowWindow(entry->window, IsZoomed(entry->window) ? SW_RESTORE : SW_MAXIMIZE);
        return {};
    }
    Status close(std::string_view label) override
    {
        const WindowEntry* entry = find(label);
        if (entry == nullptr)
            return no_window(label);
        PostMessageW(entry->window, WM_CLOSE, 0, 0);
        return {};
    }
    Status destroy(std::string_view label) override
    {
        const WindowEntry* entry = find(label);
        if (entry == nullptr)
            return no_window(label);
        // Asked from a page call, i.e. inside the web view's own message handler: the window and
        // its web view go once that handler has returned and the reply has gone out.
        post_to_ui_thread([this, label = std::string(label)] {
            if (const WindowEntry* still = find(label))
                DestroyWindow(still->window);
        });
        return {};
    }

    Result<platform::NativeWindow> native_window(std::string_view label) override
    {
        const WindowEntry* entry = find(label);
        if (entry == nullptr)
            return fail(std::string(kNoNativeHandleText));
        return platform::NativeWindow{reinterpret_cast<std::uintptr_t>(entry->window)};
    }
    const ImageDecoder* image_decoder() const override { return &m_image_decoder; }
    // dpkg plays no part here: only the Windows Installer's registration counts.
    std::optional<std::string> package_type(const config::AppConfig&) const override { return win32::msi_package_type(); }
    MenuBackend* menus() override { return &m_menus; }
    TrayBackend* tray() override { return m_tray.get(); }
    Status run_editing_command(std::string_view webview, PredefinedItem item) override
    {
        WindowEntry* entry = find(webview);
        if (entry == nullptr || !entry->view)
            return fail("webview not found: " + std::string(webview));
        std::string script;
        switch (item) {
        case PredefinedItem::Copy: script = "document.execCommand('copy')"; break;
        case PredefinedItem::Cut: script = "document.execCommand('cut')"; break;
        case PredefinedItem::SelectAll: script = "document.execCommand('selectAll')"; break;
        case PredefinedItem::Undo: script = "document.execCommand('undo')"; break;
        case PredefinedItem::Redo: script = "document.execCommand('redo')"; break;
        case PredefinedItem::Paste: {
            // A page's script may not read the clipboard; the host reads it and inserts the text.
            Result<std::string> text = clipboard_text();
            if (!text)
                return text.failure();
            script = "document.execCommand('insertText',false,"
                     + nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
            break;
        }
        default:
            return fail("the editing command " + std::string(predefined_item_name(item)) + " is not available");
        }
        entry->view->run_script(script);
        return {};
    }
    Status toggle_devtools(std::string_view webview) override
    {
        WindowEntry* entry = find(webview);
        if (entry == nullptr || !entry->view)
            return fail("webview not found: " + std::string(webview));
        return entry->view->open_devtools();
    }

    // The step receives the web view's ICoreWebView2Controller.
    Status with_platform_webview(std::string_view webview, const std::function<void(void*)>& step) override
    {
        WindowEntry* entry = find(webview);
        if (entry != nullptr && !entry->view && m_restart_pending) {
            // The web view is being made anew (its browser process went during its creation):
            // the step waits for the replacement.
            entry->view_steps.push_back(step);
            return {};
        }
        if (entry == nullptr || !entry->view)
            return fail(std::string(kNoWebViewText));
        step(entry->view->controller());
        entry->view_steps.push_back(step);
        return {};
    }
    Status with_platform_window(std::string_view label, const std::function<void(void*)>& step) override
    {
        const WindowEntry* entry = find(label);
        if (entry == nullptr)
            return no_window(label);
        step(entry->window);
        return {};
    }
    void run_page_script(std::string_view webview, std::string script) override
    {
        // Only events come this way: held back while the page is between documents.
        if (const WindowEntry* entry = find(webview); entry != nullptr && entry->view)
            entry->view->run_event_script(script);
    }

private:
    Status open_window(const config::WindowSettings& settings) override
    {
        auto entry = std::make_unique<WindowEntry>();
        entry->label = settings.label;
        entry->address = config::resolve_page_address(settings.page, config::page_base_address(m_core.config())).href();
        entry->maximizable = settings.maximizable;
        entry->minimizable = settings.minimizable;
        entry->closable = settings.closable;
        WindowEntry* raw = entry.get();
        win32::WindowCallbacks callbacks;
        callbacks.destroyed = [this, raw](HWND) { window_destroyed(*raw); };
        callbacks.resized = [raw](HWND) {
            if (raw->view)
                raw->view->fit_to_window();
        };
        callbacks.moved = [raw](HWND) {
            if (raw->view)
                raw->view->parent_moved();
        };
        callbacks.menu_command = [this, raw](HWND window, UINT command) {
            return m_menus.command(window, raw->label, command);
        };
        callbacks.menu_key = [this, raw](HWND) { return m_menus.open_window_menu(raw->label); };
        // Activated on purpose: the keyboard goes into the page, not to the empty host window.
        callbacks.activated = [raw](HWND) {
            if (raw->view)
                raw->view->move_focus();
        };
        callbacks.minimized = [raw](HWND, bool minimized) {
            if (raw->view)
                raw->view->set_visible(!minimized);
        };
        Result<HWND> window = win32::create_window(settings, m_icon, std::move(callbacks));
        if (!window)
            return window.failure();
        raw->window = window.value();
        m_entries.push_back(std::move(entry));
        win32::show_window(raw->window, settings);

        win32::ViewOptions options;
        options.label = settings.label;
        options.address = raw->address;
        options.transparent = settings.transparent;
        options.scripts_enabled = !settings.javascript_disabled;
        options.zoom_keys = settings.zoom_hotkeys_enabled;
        options.flavour = config::build::kDevelopmentBuild ? win32::Flavour::Development : win32::Flavour::Release;
        options.browser_lost = [this] { post_to_ui_thread([this] { restart_engine(); }); };
        options.menu_key = [this, raw] { return m_menus.open_window_menu(raw->label); };
        raw->view_options = std::move(options);
        Result<std::unique_ptr<win32::WebView2View>> view = create_view(*raw);
        if (!view) {
            // The browser process went during the creation: the restart makes this web view too.
            if (m_restart_pending)
                return {};
            return view.failure();
        }
        raw->view = std::move(view.value());
        return {};
    }

    // Creation waits in a nested message loop, where posted tasks run: one creation at a time,
    // and a restart asked for meanwhile runs once the creation is over.
    Result<std::unique_ptr<win32::WebView2View>> create_view(WindowEntry& entry)
    {
        ++m_creating;
        Result<std::unique_ptr<win32::WebView2View>> view =
            win32::WebView2View::create(m_core, m_environment, entry.window, entry.view_options);
        --m_creating;
        if (m_creating == 0 && m_restart_pending)
            post_to_ui_thread([this] { restart_engine(); });
        return view;
    }

    // The browser process is gone and every web view with it: a new environment, a new web view
    // in each window on the page it was asked to show, and what program code had attached to the
    // old web view attached again. A failure here leaves that window blank, never the process.
    void restart_engine()
    {
        // Several views report the same loss, and a loss can come while a creation waits: the
        // restart runs once, outside any creation.
        m_restart_pending = true;
        if (m_creating > 0)
            return;
        m_restart_pending = false;
        ++m_creating;
        for (auto& entry : m_entries)
            entry->view.reset();
        m_environment.Reset();
        Result<ComPtr<ICoreWebView2Environment>> created = m_runtime->create_environment(m_environment_settings);
        --m_creating;
        if (created) {
            m_environment = std::move(created.value());
            for (auto& entry : m_entries) {
                if (!entry->window || m_restart_pending)
                    continue;
                m_core.page_changed(entry->label);
                auto view = create_view(*entry);
                if (!view || !entry->window)
                    continue;
                entry->view = std::move(view.value());
                for (const auto& step : entry->view_steps)
                    step(entry->view->controller());
            }
        }
        if (m_restart_pending && m_creating == 0)
            post_to_ui_thread([this] { restart_engine(); });
    }

    void window_destroyed(WindowEntry& entry)
    {
        m_menus.window_destroyed(entry.window, entry.label);
        // The window can go while one of its web view's callbacks is on the stack (a nested loop
        // ran the close): the view itself ends in a task of its own, after that callback.
        if (entry.view)
            post_to_ui_thread([view = std::shared_ptr<win32::WebView2View>(std::move(entry.view))] {});
        entry.window = nullptr;
        m_core.page_changed(entry.label);
        // Like the other backend: the loop ends (exit code 0) when the last window is gone.
        if (window_labels().empty())
            PostQuitMessage(0);
    }

    WindowEntry* find(std::string_view label) const
    {
        for (const auto& entry : m_entries)
            if (entry->window && entry->label == label)
                return entry.get();
        return nullptr;
    }

    Status show(std::string_view label, int command)
    {
        const WindowEntry* entry = find(label);
        if (entry == nullptr)
            return no_window(label);
        ShowWindow(entry->window, command);
        return {};
    }

    Result<std::string> clipboard_text()
    {
        if (!OpenClipboard(m_tasks_window))
            return fail("cannot open the clipboard: " + platform::win32::system_error_text(GetLastError()));
        std::wstring text;
        if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
                text.assign(chars, wcsnlen(chars, GlobalSize(data) / sizeof(wchar_t)));
                GlobalUnlock(data);
            }
        }
        CloseClipboard();
        return platform::win32::to_utf8(text).value_or(std::string());
    }

    static Failure no_window(std::string_view label) { return fail("window not found: " + std::string(label)); }

    void run_tasks() noexcept
    {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_tasks_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) {
            try {
                task();
            } catch (...) {
                // A posted task has nobody to report to; the loop goes on.
            }
        }
    }

    static LRESULT CALLBACK tasks_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
    {
        if (message == kRunTasks) {
            if (auto* backend = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
                backend->run_tasks();
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    HostCore& m_core;
    win32::WicImageDecoder m_image_decoder;
    bool m_com_initialised = false;
    std::optional<win32::WebView2Runtime> m_runtime;
    win32::EnvironmentSettings m_environment_settings;
    ComPtr<ICoreWebView2Environment> m_environment;
    int m_creating = 0;            // web view creations under way (each waits in a nested loop)
    bool m_restart_pending = false;  // the browser process was lost; a new engine is due
    HWND m_tasks_window = nullptr;
    HICON m_icon = nullptr;
    HICON m_tray_icon = nullptr;  // the program's own small icon, for tray icons without one
    win32::Win32Menus m_menus;
    std::unique_ptr<win32::Win32Tray> m_tray;
    std::vector<std::unique_ptr<WindowEntry>> m_entries;  // never erased: callbacks hold pointers
    std::mutex m_tasks_mutex;
    std::deque<std::function<void()>> m_tasks;
};

}  // namespace

namespace win32 {

Result<std::unique_ptr<HostBackend>> create_win32_backend(HostCore& core)
{
    auto backend = std::make_unique<Win32Backend>(core);
    if (Status ready = backend->init(); !ready)
        return ready.failure();
    return std::unique_ptr<HostBackend>(std::move(backend));
}

}  // namespace win32

}  // namespace orvella::host
