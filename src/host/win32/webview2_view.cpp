// One WebView2 web view in a host window.
#include "host/win32/webview2_view.h"

#include <shlwapi.h>

#include <cstring>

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
std::wstring reply_message(std::string_view id, const BridgeReply& reply)
{
    const std::string text = std::string(id) + "\n" + encode_reply(reply);
    return utf16(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Splits "<id>\n<call JSON>"; the id is the page's own counter, digits only.
bool split_call(std::string_view message, std::string_view& id, std::string_view& body)
{
    const std::size_t nl = message.find('\n');
    if (nl == std::string_view::npos || nl == 0 || nl > 20)
        return false;
    id = message.substr(0, nl);
    for (const char c : id)
        if (c < '0' || c > '9')
            return false;
    body = message.substr(nl + 1);
    return true;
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
    *m_alive = false;
    if (m_controller)
        m_controller->Close();
}

Status WebView2View::attach()
{
    const auto created = await_creation<ICoreWebView2Controller, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [&](auto* handler) { return m_environment->CreateCoreWebView2Controller(m_window, handler); });
    if (created.asked_to_end)
        return fail("the program was asked to end while the web view was being created");
    if (FAILED(created.result))
        return fail("the web view could not be created in the window \"" + m_options.label + "\", "
                    + hresult_text(created.result) + "; " + std::string(kInstallRuntimeText));
    m_controller = created.object;
    if (FAILED(m_controller->get_CoreWebView2(m_view.GetAddressOf())) || !m_view)
        return fail("the web view runtime gave no web view; " + std::string(kInstallRuntimeText));
    return {};
}

Status WebView2View::configure()
{
    const bool development = m_options.flavour == Flavour::Development;
    ComPtr<ICoreWebView2Settings> settings;
    // A setting this runtime does not know is left at its default: the results are not examined.
    if (SUCCEEDED(m_view->get_Settings(settings.GetAddressOf())) && settings) {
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
    if (m_options.transparent) {
        if (auto controller2 = query<ICoreWebView2Controller2>(m_controller.Get(), IID_ICoreWebView2Controller2))
            (void)controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
    }
    fit_to_window();
    (void)m_controller->put_IsVisible(TRUE);

    std::weak_ptr<bool> alive = m_alive;
    EventRegistrationToken token{};
    auto guard = [alive](auto body) {
        return [alive, body](auto... args) -> HRESULT {
            if (alive.expired())
                return S_OK;
            body(args...);
            return S_OK;
        };
    };

    m_view->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            guard([this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                ComPtr<ICoreWebView2> view = m_view;
                on_message(args, true, [view](const std::wstring& json) { view->PostWebMessageAsJson(json.c_str()); });
            }))
            .Get(),
        &token);
    if (auto view4 = query<ICoreWebView2_4>(m_view.Get(), IID_ICoreWebView2_4)) {
        view4->add_FrameCreated(make_handler<ICoreWebView2FrameCreatedEventHandler>(
                                    IID_ICoreWebView2FrameCreatedEventHandler,
                                    guard([this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
                                        on_frame_created(args);
                                    }))
                                    .Get(),
                                &token);
    }
    m_view->add_ContentLoading(make_handler<ICoreWebView2ContentLoadingEventHandler>(
                                   IID_ICoreWebView2ContentLoadingEventHandler,
                                   guard([this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                       // A new document: the listeners belonged to the old one.
                                       m_core.page_changed(m_options.label);
                                   }))
                                   .Get(),
                               &token);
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
                                  guard([this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                                      on_process_failed(args);
                                  }))
                                  .Get(),
                              &token);
    // Keys go to the browser process, never to our window: F10 for the window menu comes here.
    m_controller->add_AcceleratorKeyPressed(
        make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            guard([this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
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
    const std::wstring local_filter = utf16(std::string(kLocalScheme) + ":*");
    m_view->AddWebResourceRequestedFilter(local_filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    m_view->add_WebResourceRequested(make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                         IID_ICoreWebView2WebResourceRequestedEventHandler,
                                         guard([this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                                             on_resource(args);
                                         }))
                                         .Get(),
                                     &token);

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
    if (FAILED(*added_result))
        return fail("the page interface could not be added to the web view, " + hresult_text(*added_result));

    const std::wstring address = utf16(m_options.address);
    if (const HRESULT navigated = m_view->Navigate(address.c_str()); FAILED(navigated))
        return fail("the web view could not open " + m_options.address + ", " + hresult_text(navigated));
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
    std::string_view id;
    std::string_view body;
    if (!is_string || !split_call(message, id, body)) {
        // Not ours to answer by id: the page's interface never sends this. Say so anyway.
        post(reply_message("", BridgeReply::failure("bridge message is malformed")));
        return;
    }
    if (!has_source) {
        post(reply_message(id, BridgeReply::failure("bridge message has no source")));
        return;
    }
    const std::string reply_id(id);
    // Who sent it comes from the runtime (which event fired, the source it reports), never from
    // the message; the message is only the page's JSON.
    Result<PageCall> call = parse_call_json(body);
    if (!call) {
        post(reply_message(reply_id, BridgeReply::failure(call.error())));
        return;
    }
    call->top_frame = top_frame;
    call->frame_href = utf8(source.str());
    call->webview = m_options.label;
    auto answered = std::make_shared<bool>(false);
    m_core.handle_call(std::move(*call), [post, reply_id, answered](const BridgeReply& reply) {
        if (*answered)
            return;
        *answered = true;
        post(reply_message(reply_id, reply));
    });
}

void WebView2View::on_frame_created(ICoreWebView2FrameCreatedEventArgs* args)
{
    ComPtr<ICoreWebView2Frame> frame;
    if (args == nullptr || FAILED(args->get_Frame(frame.GetAddressOf())) || !frame)
        return;
    auto frame2 = query<ICoreWebView2Frame2>(frame.Get(), IID_ICoreWebView2Frame2);
    if (!frame2)
        return;
    std::weak_ptr<bool> alive = m_alive;
    EventRegistrationToken token{};
    // A frame never speaks for the page: its calls get the access-check answer, sent to it alone.
    frame2->add_WebMessageReceived(
        make_handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
            IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
            [this, alive, frame2](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* message) {
                if (alive.expired())
                    return S_OK;
                ComPtr<ICoreWebView2Frame2> target = frame2;
                on_message(message, false, [target](const std::wstring& json) { target->PostWebMessageAsJson(json.c_str()); });
                return S_OK;
            })
            .Get(),
        &token);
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
    if (args != nullptr)
        args->get_ProcessFailedKind(&kind);
    // A crashed or hung page must not leave the panel blank for the rest of the session.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
        || kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
        m_view->Reload();
    else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && m_options.browser_lost)
        m_options.browser_lost();
}

void WebView2View::fit_to_window()
{
    RECT client{};
    GetClientRect(m_window, &client);
    m_controller->put_Bounds(client);
}

void WebView2View::parent_moved() { m_controller->NotifyParentWindowPositionChanged(); }

std::optional<std::string> WebView2View::current_address() const
{
    TaskString source;
    if (FAILED(m_view->get_Source(source.out())) || source.empty())
        return std::nullopt;
    return utf8(source.str());
}

Status WebView2View::open_devtools()
{
    if (m_options.flavour != Flavour::Development)
        return fail(std::string(kDevToolsOffText));
    if (const HRESULT opened = m_view->OpenDevToolsWindow(); FAILED(opened))
        return fail("the developer tools could not be opened, " + hresult_text(opened));
    return {};
}

void WebView2View::run_script(const std::string& script)
{
    const std::wstring text = utf16(script);
    m_view->ExecuteScript(text.c_str(), nullptr);
}

}  // namespace orvella::host::win32
