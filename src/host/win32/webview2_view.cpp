// One WebView2 web view in a host window: its creation, settings, local content and what its
// owner asks of it. The page bridge is in webview2_bridge.cpp, the runtime's events and the
// renderer's recovery in webview2_events.cpp.
#include "host/win32/webview2_view.h"

#include <shlwapi.h>

#include "host/bridge.h"
#include "host/host_core.h"
#include "host/host_texts.h"
#include "host/win32/webview2_runtime.h"
#include "host/win32/webview2_support.h"
#include "url/url.h"

namespace orvella::host::win32 {

// The two steps must keep this order: attach makes the controller and the web view, configure uses
// both and ends by navigating. When either fails, the unique_ptr destroys the half-built view, and
// the destructor closes the controller if one was made.
Result<std::unique_ptr<WebView2View>> WebView2View::create(HostCore& core, ComPtr<ICoreWebView2Environment> environment,
                                                           HWND window, ViewOptions options)
{
    std::unique_ptr<WebView2View> view(new WebView2View(core, std::move(environment), window, std::move(options)));
    if (Status attached = view->attach(); !attached)
        return attached.failure();
    if (Status configured = view->configure(); !configured)
        return configured.failure();
    return view;
}

WebView2View::~WebView2View()
{
    stop_watching_connectivity();
    // Read before it is cleared, as it decides whether Close may be called. The flag goes to false
    // ahead of Close so that a guarded handler running during it returns without touching the view
    // being destroyed.
    const bool usable = *m_alive;
    *m_alive = false;
    // A controller its browser process took along is closed already; nothing else is called on it.
    if (m_controller && usable)
        m_controller->Close();
}

Status WebView2View::attach()
{
    // The transparent background goes in with the creation where the runtime allows it: set
    // afterwards, the first frame can be drawn white (ICoreWebView2ControllerOptions3).
    ComPtr<ICoreWebView2ControllerOptions> creation_options;
    auto environment10 = query<ICoreWebView2Environment10>(m_environment.Get(), IID_ICoreWebView2Environment10);
    // From here on creation_options also tells which path is taken: set, the background is part of
    // the creation; null, the plain call is used and the colour is put on the controller
    // afterwards. A runtime that lacks one of these interfaces or refuses the colour therefore
    // falls back instead of failing.
    if (m_options.transparent && environment10
        && SUCCEEDED(environment10->CreateCoreWebView2ControllerOptions(creation_options.GetAddressOf())) && creation_options) {
        auto options3 = query<ICoreWebView2ControllerOptions3>(creation_options.Get(), IID_ICoreWebView2ControllerOptions3);
        if (!options3 || FAILED(options3->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0})))
            creation_options.Reset();
    }
    const auto created = await_creation<ICoreWebView2Controller, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, [&](auto* handler) {
            if (creation_options)
                return environment10->CreateCoreWebView2ControllerWithOptions(m_window, creation_options.Get(), handler);
            return m_environment->CreateCoreWebView2Controller(m_window, handler);
        });
    // Comes before the result for the same reason as in create_environment: a wait cut short
    // leaves E_PENDING there.
    if (created.asked_to_end)
        return fail("the program was asked to end while the web view was being created");
    if (FAILED(created.result))
        return fail("the web view could not be created in the window \"" + m_options.label + "\", "
                    + hresult_text(created.result) + "; " + std::string(kInstallRuntimeText));
    m_controller = created.object;
    if (FAILED(m_controller->get_CoreWebView2(m_view.GetAddressOf())) || !m_view)
        return fail("the web view runtime gave no web view; " + std::string(kInstallRuntimeText));
    // The fallback for a transparent view created by the plain call. The first of the four zeros
    // is the alpha value, so the background is fully transparent. Without ICoreWebView2Controller2
    // the default background stays and the view is still created.
    if (m_options.transparent && !creation_options) {
        if (auto controller2 = query<ICoreWebView2Controller2>(m_controller.Get(), IID_ICoreWebView2Controller2))
            (void)controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
    return {};
}

// Runs before the first Navigate, because WebView2 applies changed settings from the next
// navigation on. Developer tools, default context menus and browser accelerator keys are on in the
// development flavour alone.
void WebView2View::apply_settings()
{
    const bool development = m_options.flavour == Flavour::Development;
    ComPtr<ICoreWebView2Settings> settings;
    // A setting this runtime does not know is left at its default: the results are not examined.
    if (FAILED(m_view->get_Settings(settings.GetAddressOf())) || !settings)
        return;
    (void)settings->put_IsScriptEnabled(m_options.scripts_enabled);
    (void)settings->put_IsWebMessageEnabled(TRUE);
    (void)settings->put_AreHostObjectsAllowed(FALSE);
    (void)settings->put_AreDefaultScriptDialogsEnabled(TRUE);
    (void)settings->put_AreDevToolsEnabled(development);
    (void)settings->put_AreDefaultContextMenusEnabled(development);
    (void)settings->put_IsStatusBarEnabled(FALSE);
    // Our offline page takes the place of the runtime's error page, which has no drag region
    // and no way to close the frameless panel ("When disabled, a blank page is displayed").
    (void)settings->put_IsBuiltInErrorPageEnabled(FALSE);
    (void)settings->put_IsZoomControlEnabled(m_options.zoom_keys);
    if (auto settings3 = query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3))
        (void)settings3->put_AreBrowserAcceleratorKeysEnabled(development);
}

// Navigate comes last so that the first document already finds the settings, handlers, local
// filter and page interface in place; moved up, its early messages and requests could pass
// unhandled. If the page interface cannot be added, the method ends before a page is opened.
Status WebView2View::configure()
{
    apply_settings();
    fit_to_window();
    (void)m_controller->put_IsVisible(TRUE);
    add_message_handlers();
    add_handlers();
    add_navigation_handlers();
    filter_local_requests();
    if (Status added = add_page_interface(); !added)
        return added;
    // The callback is handed to the core, which the view does not own, so it keeps only a weak
    // reference to the flag and checks it before using the view.
    m_core.offline_pages().set_retry(m_options.label, [alive = std::weak_ptr<bool>(m_alive), this] {
        if (const auto flag = alive.lock(); flag && *flag)
            retry_page();
    });
    const std::wstring address = utf16(m_options.address);
    // A failure here is a refusal to start, such as for a malformed address. A page that cannot be
    // reached is reported later, through the navigation events.
    if (const HRESULT navigated = m_view->Navigate(address.c_str()); FAILED(navigated))
        return fail("the web view could not open " + m_options.address + ", " + hresult_text(navigated));
    return {};
}

void WebView2View::filter_local_requests()
{
    const std::wstring local_filter = utf16(std::string(kLocalScheme) + ":*");
    // The old filter sees only the main frame (and its same-origin frames): a worker's or another
    // frame's request for local content would go to the network instead.
    if (auto view22 = query<ICoreWebView2_22>(m_view.Get(), IID_ICoreWebView2_22))
        view22->AddWebResourceRequestedFilterWithRequestSourceKinds(local_filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                                                                    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
    else
        m_view->AddWebResourceRequestedFilter(local_filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token{};
    // The event is raised only for requests that match a filter, so the filter and the handler are
    // needed together. The token is not kept, as the handler stays for the life of the web view.
    m_view->add_WebResourceRequested(make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                         IID_ICoreWebView2WebResourceRequestedEventHandler,
                                         guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                             on_resource(args);
                                         }))
                                         .Get(),
                                     &token);
}

// Answers a request for local content from memory: the address gives a key, the key a body, and
// the body a stream for the response. An early return sets no response, which leaves the request
// to the runtime's own handling.
void WebView2View::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args)
{
    ComPtr<ICoreWebView2WebResourceRequest> request;
    TaskString uri;
    if (args == nullptr || FAILED(args->get_Request(request.GetAddressOf())) || !request
        || FAILED(request->get_Uri(uri.out())))
        return;
    const auto address = url::parse(utf8(uri.str()));
    if (!address || address->scheme != kLocalScheme)
        return;
    // The lookup uses a key without leading slashes: the path /app/main.js becomes app/main.js,
    // while / alone leaves nothing and becomes index.html. The host in the address plays no part.
    std::string key = address->pathname();
    while (!key.empty() && key.front() == '/')
        key.erase(0, 1);
    if (key.empty())
        key = "index.html";
    const auto& files = m_core.config().embedded_files;
    const auto it = files.find(key);
    static const std::vector<std::uint8_t> kNothing;
    std::vector<std::uint8_t> offline;
    // The slash is put back for the comparison. The offline page wins over an embedded file with
    // the same key, and its text is fetched anew for each request.
    const bool offline_page = "/" + key == kOfflinePagePath;
    if (offline_page) {
        // The offline page of this web view, with its own failure's text.
        const std::string html = m_core.offline_pages().page(m_options.label);
        offline.assign(html.begin(), html.end());
    }
    const std::vector<std::uint8_t>& body = offline_page ? offline : it != files.end() ? it->second : kNothing;
    ComPtr<IStream> stream;
    // SHCreateMemStream copies the bytes, so the local offline buffer may go when this method
    // returns even if the runtime has yet to read the stream.
    stream.Attach(SHCreateMemStream(body.empty() ? nullptr : body.data(), static_cast<UINT>(body.size())));
    const bool found = offline_page || it != files.end();
    // Chosen by suffix alone, whether or not the file was found: a missing old.js is answered with
    // status 404, an empty body and the script type. Other suffixes are sent as HTML.
    const wchar_t* type = key.ends_with(".js") ? L"text/javascript" : key.ends_with(".css") ? L"text/css" : L"text/html; charset=utf-8";
    const std::wstring headers = std::wstring(L"Content-Type: ") + type;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(m_environment->CreateWebResourceResponse(stream.Get(), found ? 200 : 404, found ? L"OK" : L"Not Found",
                                                           headers.c_str(), response.GetAddressOf())))
        args->put_Response(response.Get());
}

void WebView2View::fit_to_window()
{
    if (!*m_alive)
        return;
    // The client rectangle starts at 0, 0 and the bounds are relative to the parent's client area,
    // so it can be passed on unchanged: a client area of 800 by 600 gives 0, 0, 800, 600.
    RECT client{};
    GetClientRect(m_window, &client);
    m_controller->put_Bounds(client);
}

// WebView2 has to be told when the host window moves, or its dialogs and accessibility positions
// can be off on the screen.
void WebView2View::parent_moved()
{
    if (*m_alive)
        m_controller->NotifyParentWindowPositionChanged();
}

std::optional<std::string> WebView2View::current_address() const
{
    TaskString source;
    if (!*m_alive || FAILED(m_view->get_Source(source.out())) || source.empty())
        return std::nullopt;
    return utf8(source.str());
}

Status WebView2View::open_devtools()
{
    // Tested before the flag, so the other flavours get the text about disabled tools even when
    // the view is gone.
    if (m_options.flavour != Flavour::Development)
        return fail(std::string(kDevToolsOffText));
    if (!*m_alive)
        return fail(webview_not_found_text(m_options.label));
    if (const HRESULT opened = m_view->OpenDevToolsWindow(); FAILED(opened))
        return fail("the developer tools could not be opened, " + hresult_text(opened));
    return {};
}

void WebView2View::run_script(const std::string& script)
{
    if (!*m_alive)
        return;
    const std::wstring text = utf16(script);
    // The script runs asynchronously and the handler is null: the caller does not learn its value
    // or whether it threw.
    m_view->ExecuteScript(text.c_str(), nullptr);
}

// Events arriving during a navigation are dropped, not queued for the next document. A script
// passed to run_script directly has no such check.
void WebView2View::run_event_script(const std::string& script)
{
    // The listeners it is for belong to the document on its way out; ContentLoading clears them.
    if (m_navigating)
        return;
    run_script(script);
}

void WebView2View::set_visible(bool visible)
{
    if (*m_alive)
        (void)m_controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2View::move_focus()
{
    if (*m_alive)
        (void)m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

}  // namespace orvella::host::win32
