// One WebView2 web view in a host window.
#include "host/win32/webview2_view.h"

#include <shlwapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>

#include "host/bridge.h"
#include "host/host_backend.h"
#include "host/host_core.h"
#include "host/win32/webview2_runtime.h"
#include "platform/win32/utf16.h"
#include "url/url.h"

namespace orvella::host::win32 {
namespace {

std::string utf8(const std::wstring& text) { return platform::win32::to_utf8(text).value_or(std::string()); }
std::wstring utf16(std::string_view text) { return platform::win32::to_utf16(text).value_or(std::wstring()); }

// A reply as the page's transport expects it: the JSON string "<id>\n<reply>".
std::wstring reply_message(std::string_view id, const BridgeReply& reply) { return utf16(framed_reply(id, reply)); }

// Delayed tasks on the user-interface thread: thread timers, as the runtime's own callbacks are.
std::map<UINT_PTR, std::function<void()>>& delayed_tasks()
{
    static auto* tasks = new std::map<UINT_PTR, std::function<void()>>;
    return *tasks;
}

void CALLBACK run_delayed(HWND, UINT, UINT_PTR timer, DWORD) noexcept
{
    KillTimer(nullptr, timer);
    auto& tasks = delayed_tasks();
    const auto found = tasks.find(timer);
    if (found == tasks.end())
        return;
    std::function<void()> task = std::move(found->second);
    tasks.erase(found);
    try {
        task();
    } catch (...) {
        // A timer has nobody to report to.
    }
}

void run_later(std::chrono::milliseconds delay, std::function<void()> task)
{
    const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(std::max<long long>(delay.count(), 1)), &run_delayed);
    if (timer != 0)
        delayed_tasks()[timer] = std::move(task);
}

// Invoke handlers that do nothing once the view is gone: `alive` is the view's weak flag.
template <typename Body>
auto guarded(std::weak_ptr<bool> alive, Body body)
{
    return [alive, body](auto... args) -> HRESULT {
        const auto flag = alive.lock();
        if (!flag || !*flag)
            return S_OK;
        body(args...);
        return S_OK;
    };
}

}  // namespace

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
    if (created.asked_to_end)
        return fail("the program was asked to end while the web view was being created");
    if (FAILED(created.result))
        return fail("the web view could not be created in the window \"" + m_options.label + "\", "
                    + hresult_text(created.result) + "; " + std::string(kInstallRuntimeText));
    m_controller = created.object;
    if (FAILED(m_controller->get_CoreWebView2(m_view.GetAddressOf())) || !m_view)
        return fail("the web view runtime gave no web view; " + std::string(kInstallRuntimeText));
    if (m_options.transparent && !creation_options) {
        if (auto controller2 = query<ICoreWebView2Controller2>(m_controller.Get(), IID_ICoreWebView2Controller2))
            (void)controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
    return {};
}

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
    (void)settings->put_IsZoomControlEnabled(m_options.zoom_keys);
    if (auto settings3 = query<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3))
        (void)settings3->put_AreBrowserAcceleratorKeysEnabled(development);
}

Status WebView2View::configure()
{
    apply_settings();
    fit_to_window();
    (void)m_controller->put_IsVisible(TRUE);
    add_handlers();
    add_navigation_handlers();
    filter_local_requests();
    if (Status added = add_page_interface(); !added)
        return added;
    const std::wstring address = utf16(m_options.address);
    if (const HRESULT navigated = m_view->Navigate(address.c_str()); FAILED(navigated))
        return fail("the web view could not open " + m_options.address + ", " + hresult_text(navigated));
    return {};
}

std::function<void(const std::wstring&)> WebView2View::top_reply_channel() const
{
    return [alive = std::weak_ptr<bool>(m_alive), view = m_view](const std::wstring& json) {
        // A reply to a call that closed the view (window.destroy) has nobody left to read it.
        if (const auto flag = alive.lock(); flag && *flag)
            view->PostWebMessageAsJson(json.c_str());
    };
}

void WebView2View::add_handlers()
{
    EventRegistrationToken token{};
    m_view->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                on_message(args, true, top_reply_channel());
            }))
            .Get(),
        &token);
    if (auto view4 = query<ICoreWebView2_4>(m_view.Get(), IID_ICoreWebView2_4)) {
        view4->add_FrameCreated(make_handler<ICoreWebView2FrameCreatedEventHandler>(
                                    IID_ICoreWebView2FrameCreatedEventHandler,
                                    guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
                                        watch_created_frame(args);
                                    }))
                                    .Get(),
                                &token);
    }
    m_view->add_NewWindowRequested(make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                       IID_ICoreWebView2NewWindowRequestedEventHandler,
                                       [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                           // The panel opens no second window; links go through
                                           // otworz_w_przegladarce.
                                           if (args != nullptr)
                                               args->put_Handled(TRUE);
                                           return S_OK;
                                       })
                                       .Get(),
                                   &token);
    m_view->add_ProcessFailed(make_handler<ICoreWebView2ProcessFailedEventHandler>(
                                  IID_ICoreWebView2ProcessFailedEventHandler,
                                  guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                      on_process_failed(args);
                                  }))
                                  .Get(),
                              &token);
    // Keys go to the browser process, never to our window: F10 for the window menu comes here.
    m_controller->add_AcceleratorKeyPressed(
        make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            guarded(m_alive, [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
                COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
                UINT key = 0;
                if (args == nullptr || FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key)))
                    return;
                const bool down = kind == COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN
                                  || kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN;
                if (down && key == VK_F10 && GetKeyState(VK_SHIFT) >= 0 && m_options.menu_key && m_options.menu_key())
                    args->put_Handled(TRUE);
            }))
            .Get(),
        &token);
}

void WebView2View::add_navigation_handlers()
{
    EventRegistrationToken token{};
    m_view->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                // From here until ContentLoading an ExecuteScript runs in the next document.
                m_navigating = true;
                BOOL redirected = FALSE;
                if (args != nullptr)
                    (void)args->get_IsRedirected(&redirected);
                if (redirected)
                    return;
                if (m_own_navigation)
                    m_own_navigation = false;
                else
                    m_recovery.reset();  // the page asked anew (a link, the failure page's retry)
            }))
            .Get(),
        &token);
    m_view->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                   IID_ICoreWebView2ContentLoadingEventHandler,
                                   guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                       m_navigating = false;
                                       // A new document: the listeners belonged to the old one.
                                       m_core.page_changed(m_options.label);
                                   }))
                                   .Get(),
                               &token);
    m_view->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                m_navigating = false;
                BOOL success = FALSE;
                if (args != nullptr && SUCCEEDED(args->get_IsSuccess(&success)) && success)
                    m_recovery.on_alive();
            }))
            .Get(),
        &token);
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
    m_view->add_WebResourceRequested(make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                         IID_ICoreWebView2WebResourceRequestedEventHandler,
                                         guarded(m_alive, [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                             on_resource(args);
                                         }))
                                         .Get(),
                                     &token);
}

Status WebView2View::add_page_interface()
{
    // The interface must be in place before the first document's scripts: wait for the runtime
    // to confirm it before navigating.
    auto added = std::make_shared<bool>(false);
    auto added_result = std::make_shared<HRESULT>(E_PENDING);
    const std::wstring script = utf16(page_interface_script() + "\n" + chrome_webview_transport_script());
    const HRESULT adding = m_view->AddScriptToExecuteOnDocumentCreated(
        script.c_str(), make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            [added, added_result](HRESULT result, LPCWSTR) {
                                *added_result = result;
                                *added = true;
                                return S_OK;
                            })
                            .Get());
    if (FAILED(adding))
        return fail("the page interface could not be added to the web view, " + hresult_text(adding));
    if (!pump_until(*added))
        return fail("the program was asked to end while the web view was being created");
    // The wait ran the message loop: the browser process may have gone meanwhile.
    if (!*m_alive)
        return fail("the web view's browser process ended while the web view was being created");
    if (FAILED(*added_result))
        return fail("the page interface could not be added to the web view, " + hresult_text(*added_result));
    return {};
}

void WebView2View::on_message(ICoreWebView2WebMessageReceivedEventArgs* args, bool top_frame,
                              std::function<void(const std::wstring&)> post)
{
    if (args == nullptr)
        return;
    // Who is calling is the runtime's word: the source of the document that sent the message.
    TaskString source;
    TaskString text;
    const bool has_source = SUCCEEDED(args->get_Source(source.out())) && !source.empty();
    const bool is_string = SUCCEEDED(args->TryGetWebMessageAsString(text.out())) && !text.empty();
    const std::string message = is_string ? utf8(text.str()) : std::string();
    const std::optional<FramedCall> framed = is_string ? split_framed_call(message) : std::nullopt;
    if (!framed) {
        // Not ours to answer by id: the page's interface never sends this. Say so anyway.
        post(reply_message("", BridgeReply::failure(std::string(kMalformedMessageText))));
        return;
    }
    if (!has_source) {
        post(reply_message(framed->id, BridgeReply::failure(std::string(kNoSourceText))));
        return;
    }
    const std::string reply_id(framed->id);
    if (top_frame)
        m_recovery.on_alive();  // the page answers: whatever hang there was is over
    // Who sent it comes from the runtime (which event fired, the source it reports), never from
    // the message; the message is only the page's JSON.
    m_core.receive_page_message(framed->body, {m_options.label, top_frame, utf8(source.str())},
                                [post, reply_id](const BridgeReply& reply) { post(reply_message(reply_id, reply)); });
}

void WebView2View::watch_created_frame(ICoreWebView2FrameCreatedEventArgs* args)
{
    ComPtr<ICoreWebView2Frame> frame;
    if (args != nullptr && SUCCEEDED(args->get_Frame(frame.GetAddressOf())) && frame)
        watch_frame(frame.Get());
}

void WebView2View::watch_frame(ICoreWebView2Frame* frame)
{
    auto frame2 = query<ICoreWebView2Frame2>(frame, IID_ICoreWebView2Frame2);
    if (!frame2)
        return;
    FrameHandlers handlers{frame};
    // A frame never speaks for the page: its calls get the access-check answer, sent to it alone.
    // The handlers take their frame from the sender: one that held its own frame would keep it
    // (and itself) alive for good.
    frame2->add_WebMessageReceived(
        make_handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
            IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
            guarded(m_alive, [this](ICoreWebView2Frame* sender, ICoreWebView2WebMessageReceivedEventArgs* message) {
                ComPtr<ICoreWebView2Frame2> target = query<ICoreWebView2Frame2>(sender, IID_ICoreWebView2Frame2);
                if (!target)
                    return;
                on_message(message, false, [alive = std::weak_ptr<bool>(m_alive), target](const std::wstring& json) {
                    if (const auto flag = alive.lock(); flag && *flag)
                        target->PostWebMessageAsJson(json.c_str());
                });
            }))
            .Get(),
        &handlers.message);
    // Frames inside frames are announced by their parent only (the view's FrameCreated reports
    // the top document's own frames).
    if (auto frame7 = query<ICoreWebView2Frame7>(frame, IID_ICoreWebView2Frame7)) {
        frame7->add_FrameCreated(make_handler<ICoreWebView2FrameChildFrameCreatedEventHandler>(
                                     IID_ICoreWebView2FrameChildFrameCreatedEventHandler,
                                     guarded(m_alive, [this](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* args) {
                                         watch_created_frame(args);
                                     }))
                                     .Get(),
                                 &handlers.created);
    }
    frame->add_Destroyed(make_handler<ICoreWebView2FrameDestroyedEventHandler>(
                             IID_ICoreWebView2FrameDestroyedEventHandler,
                             guarded(m_alive, [this](ICoreWebView2Frame* sender, IUnknown*) { forget_frame(sender); }))
                             .Get(),
                         &handlers.destroyed);
    m_frames.push_back(handlers);
}

void WebView2View::forget_frame(ICoreWebView2Frame* frame)
{
    const auto found = std::find_if(m_frames.begin(), m_frames.end(), [frame](const FrameHandlers& h) { return h.frame == frame; });
    if (found == m_frames.end() || frame == nullptr)
        return;
    const FrameHandlers handlers = *found;
    m_frames.erase(found);
    if (auto frame2 = query<ICoreWebView2Frame2>(frame, IID_ICoreWebView2Frame2))
        frame2->remove_WebMessageReceived(handlers.message);
    if (auto frame7 = query<ICoreWebView2Frame7>(frame, IID_ICoreWebView2Frame7))
        frame7->remove_FrameCreated(handlers.created);
    frame->remove_Destroyed(handlers.destroyed);
}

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
    std::string key = address->pathname();
    while (!key.empty() && key.front() == '/')
        key.erase(0, 1);
    if (key.empty())
        key = "index.html";
    const auto& files = m_core.config().embedded_files;
    const auto it = files.find(key);
    static const std::vector<std::uint8_t> kNothing;
    const std::vector<std::uint8_t>& body = it != files.end() ? it->second : kNothing;
    ComPtr<IStream> stream;
    stream.Attach(SHCreateMemStream(body.empty() ? nullptr : body.data(), static_cast<UINT>(body.size())));
    const bool found = it != files.end();
    const wchar_t* type = key.ends_with(".js") ? L"text/javascript" : key.ends_with(".css") ? L"text/css" : L"text/html";
    const std::wstring headers = std::wstring(L"Content-Type: ") + type;
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(m_environment->CreateWebResourceResponse(stream.Get(), found ? 200 : 404, found ? L"OK" : L"Not Found",
                                                           headers.c_str(), response.GetAddressOf())))
        args->put_Response(response.Get());
}

void WebView2View::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args)
{
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    if (args == nullptr || FAILED(args->get_ProcessFailedKind(&kind)))
        return;
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        // Reported again every few seconds while the hang lasts: one report is a busy page.
        recover(m_recovery.on_unresponsive());
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        recover(m_recovery.on_crash(RendererRecovery::Clock::now()));
        break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The runtime has closed the controller: every call on these objects now fails.
        *m_alive = false;
        if (m_options.browser_lost)
            m_options.browser_lost();
        break;
    default:
        break;  // a frame's or a helper's process: the page itself goes on
    }
}

void WebView2View::recover(RendererRecovery::Action action)
{
    switch (action.kind) {
    case RendererRecovery::Kind::None:
        break;
    case RendererRecovery::Kind::Reload:
        if (action.delay.count() == 0) {
            reload_now();
            break;
        }
        run_later(action.delay, [alive = std::weak_ptr<bool>(m_alive), this] {
            if (const auto flag = alive.lock(); flag && *flag)
                reload_now();
        });
        break;
    case RendererRecovery::Kind::GiveUp: {
        m_own_navigation = true;
        const std::wstring page = utf16(renderer_failure_page(m_options.address));
        if (FAILED(m_view->NavigateToString(page.c_str())))
            m_own_navigation = false;
        break;
    }
    }
}

void WebView2View::reload_now()
{
    m_own_navigation = true;
    if (FAILED(m_view->Reload()))
        m_own_navigation = false;
}

void WebView2View::fit_to_window()
{
    if (!*m_alive)
        return;
    RECT client{};
    GetClientRect(m_window, &client);
    m_controller->put_Bounds(client);
}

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
    if (m_options.flavour != Flavour::Development)
        return fail(std::string(kDevToolsOffText));
    if (!*m_alive)
        return fail("the web view is gone");
    if (const HRESULT opened = m_view->OpenDevToolsWindow(); FAILED(opened))
        return fail("the developer tools could not be opened, " + hresult_text(opened));
    return {};
}

void WebView2View::run_script(const std::string& script)
{
    if (!*m_alive)
        return;
    const std::wstring text = utf16(script);
    m_view->ExecuteScript(text.c_str(), nullptr);
}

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
