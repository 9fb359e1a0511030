// The page interface of a WebView2 web view: the script added before the first document, the
// page's calls from the top document and from frames at any depth, and the replies to them.
#include <algorithm>

#include "host/bridge.h"
#include "host/host_core.h"
#include "host/host_texts.h"
#include "host/win32/webview2_runtime.h"
#include "host/win32/webview2_support.h"
#include "host/win32/webview2_view.h"

namespace orvella::host::win32 {
namespace {

// A reply as the page's transport expects it: the JSON string "<id>\n<reply>".
std::wstring reply_message(std::string_view id, const BridgeReply& reply) { return utf16(framed_reply(id, reply)); }

// Sends the reply framed for the page. One that cannot be framed (no memory for its value) goes
// out as the host's failure instead: a call is never left without an answer.
void send_reply(const std::function<void(const std::wstring&)>& post, std::string_view id, const BridgeReply& reply) noexcept
{
    try {
        post(reply_message(id, reply));
    } catch (...) {
        try {
            post(reply_message(id, BridgeReply::failure(std::string(kHostErrorText))));
        } catch (...) {
            // Not even the short failure could be framed: nothing is left to answer with.
        }
    }
}

}  // namespace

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

WebView2View::ReplyChannel WebView2View::top_reply_channel() const
{
    return [alive = std::weak_ptr<bool>(m_alive), view = m_view](const std::wstring& json) {
        // A reply to a call that closed the view (window.destroy) has nobody left to read it.
        if (const auto flag = alive.lock(); flag && *flag)
            view->PostWebMessageAsJson(json.c_str());
    };
}

void WebView2View::add_message_handlers()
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
}

void WebView2View::on_message(ICoreWebView2WebMessageReceivedEventArgs* args, bool top_frame, ReplyChannel post) noexcept
{
    if (args == nullptr)
        return;
    // The call's id once it is known: a throw before the core has the call is answered as well,
    // as the core answers one in its handling, so the page never waits for good.
    std::string reply_id;
    try {
        // Who is calling is the runtime's word: the source of the document that sent the message.
        TaskString source;
        TaskString text;
        const bool has_source = SUCCEEDED(args->get_Source(source.out())) && !source.empty();
        const bool is_string = SUCCEEDED(args->TryGetWebMessageAsString(text.out())) && !text.empty();
        const std::string message = is_string ? utf8(text.str()) : std::string();
        const std::optional<FramedCall> framed = is_string ? split_framed_call(message) : std::nullopt;
        if (!framed) {
            // Not ours to answer by id: the page's interface never sends this. Say so anyway.
            send_reply(post, "", BridgeReply::failure(std::string(kMalformedMessageText)));
            return;
        }
        reply_id = framed->id;
        if (!has_source) {
            send_reply(post, reply_id, BridgeReply::failure(std::string(kNoSourceText)));
            return;
        }
        if (top_frame)
            m_recovery.on_alive();  // the page answers: whatever hang there was is over
        // Who sent it comes from the runtime (which event fired, the source it reports), never
        // from the message; the message is only the page's JSON.
        m_core.receive_page_message(framed->body, {m_options.label, top_frame, utf8(source.str())},
                                    [post, reply_id](const BridgeReply& reply) { send_reply(post, reply_id, reply); });
    } catch (...) {
        reply_with_current_exception([&](const BridgeReply& reply) { send_reply(post, reply_id, reply); });
    }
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

}  // namespace orvella::host::win32
