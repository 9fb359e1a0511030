// The Win32 backend's web views: a window with its web view opened from the settings, the web
// view operations the page calls, and the engine made anew when its browser process is lost.
#include <nlohmann/json.hpp>

#include "config/build_settings.h"
#include "host/host_core.h"
#include "host/host_texts.h"
#include "host/win32/win32_backend_class.h"
#include "platform/win32/utf16.h"

namespace orvella::host::win32 {
namespace {

Failure no_webview(std::string_view label) { return fail(webview_not_found_text(label)); }

// The page's editing command for a predefined item; no value for an item that is none.
std::optional<std::string> exec_command(PredefinedItem item)
{
    switch (item) {
    case PredefinedItem::Copy: return "copy";
    case PredefinedItem::Cut: return "cut";
    case PredefinedItem::SelectAll: return "selectAll";
    case PredefinedItem::Undo: return "undo";
    case PredefinedItem::Redo: return "redo";
    default: return std::nullopt;
    }
}

}  // namespace

Status Win32Backend::open_window(const config::WindowSettings& settings)
{
    auto owned = std::make_unique<WindowEntry>();
    WindowEntry& entry = *owned;
    entry.label = settings.label;
    entry.address = m_core.page_address(settings).href();
    entry.maximizable = settings.maximizable;
    entry.minimizable = settings.minimizable;
    entry.closable = settings.closable;
    Result<HWND> window = create_window(settings, m_icon, window_callbacks(entry));
    if (!window)
        return window.failure();
    entry.window = window.value();
    m_entries.push_back(std::move(owned));
    show_window(entry.window, settings);

    entry.view_options = view_options(settings, entry);
    Result<std::unique_ptr<WebView2View>> view = create_view(entry);
    if (!view) {
        // The browser process went during the creation: the restart makes this web view too.
        if (m_restart_pending)
            return {};
        return view.failure();
    }
    entry.view = std::move(view.value());
    return {};
}

ViewOptions Win32Backend::view_options(const config::WindowSettings& settings, WindowEntry& entry)
{
    ViewOptions options;
    options.label = settings.label;
    options.address = entry.address;
    options.transparent = settings.transparent;
    options.scripts_enabled = !settings.javascript_disabled;
    options.zoom_keys = settings.zoom_hotkeys_enabled;
    options.flavour = config::build::kDevelopmentBuild ? Flavour::Development : Flavour::Release;
    options.browser_lost = [this] { post_to_ui_thread([this] { restart_engine(); }); };
    options.menu_key = [this, raw = &entry] { return m_menus.open_window_menu(raw->label); };
    return options;
}

// Creation waits in a nested message loop, where posted tasks run: one creation at a time,
// and a restart asked for meanwhile runs once the creation is over.
Result<std::unique_ptr<WebView2View>> Win32Backend::create_view(WindowEntry& entry)
{
    ++m_creating;
    Result<std::unique_ptr<WebView2View>> view = WebView2View::create(m_core, m_environment, entry.window, entry.view_options);
    --m_creating;
    if (m_creating == 0 && m_restart_pending)
        post_to_ui_thread([this] { restart_engine(); });
    return view;
}

// The browser process is gone and every web view with it: a new environment, a new web view
// in each window on the page it was asked to show, and what program code had attached to the
// old web view attached again. A failure here leaves that window blank, never the process.
void Win32Backend::restart_engine()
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
        replace_views();
    }
    if (m_restart_pending && m_creating == 0)
        post_to_ui_thread([this] { restart_engine(); });
}

// A web view in the new environment for each window still open, until another loss comes.
void Win32Backend::replace_views()
{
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

std::optional<std::string> Win32Backend::window_of_webview(std::string_view webview) const
{
    if (find(webview) == nullptr)
        return std::nullopt;
    return std::string(webview);
}

std::optional<std::string> Win32Backend::current_address(std::string_view webview) const
{
    const WindowEntry* entry = find(webview);
    if (entry == nullptr || !entry->view)
        return std::nullopt;
    return entry->view->current_address();
}

Result<Point> Win32Backend::webview_position(std::string_view webview)
{
    if (find(webview) == nullptr)
        return no_webview(webview);
    return Point{0, 0};  // the web view fills its window's inner area
}

Result<Extent> Win32Backend::webview_size(std::string_view webview)
{
    const WindowEntry* entry = find(webview);
    if (entry == nullptr)
        return no_webview(webview);
    RECT inner{};
    GetClientRect(entry->window, &inner);
    return Extent{inner.right, inner.bottom};
}

Status Win32Backend::run_editing_command(std::string_view webview, PredefinedItem item)
{
    WindowEntry* entry = find(webview);
    if (entry == nullptr || !entry->view)
        return no_webview(webview);
    std::string script;
    if (item == PredefinedItem::Paste) {
        // A page's script may not read the clipboard; the host reads it and inserts the text.
        Result<std::string> text = clipboard_text();
        if (!text)
            return text.failure();
        script = "document.execCommand('insertText',false,"
                 + nlohmann::json(*text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    } else if (const std::optional<std::string> command = exec_command(item)) {
        script = "document.execCommand('" + *command + "')";
    } else {
        return fail(not_editing_command_text(predefined_item_name(item)));
    }
    entry->view->run_script(script);
    return {};
}

Result<std::string> Win32Backend::clipboard_text()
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

Status Win32Backend::toggle_devtools(std::string_view webview)
{
    WindowEntry* entry = find(webview);
    if (entry == nullptr || !entry->view)
        return no_webview(webview);
    return entry->view->open_devtools();
}

Status Win32Backend::with_platform_webview(std::string_view webview, const std::function<void(void*)>& step)
{
    WindowEntry* entry = find(webview);
    if (entry != nullptr && !entry->view && m_restart_pending) {
        // The web view is being made anew (its browser process went during its creation):
        // the step waits for the replacement.
        entry->view_steps.push_back(step);
        return {};
    }
    if (entry == nullptr || !entry->view)
        return no_webview(webview);
    step(entry->view->controller());
    entry->view_steps.push_back(step);
    return {};
}

void Win32Backend::run_page_script(std::string_view webview, std::string script)
{
    // Only events come this way: held back while the page is between documents.
    if (const WindowEntry* entry = find(webview); entry != nullptr && entry->view)
        entry->view->run_event_script(script);
}

}  // namespace orvella::host::win32
