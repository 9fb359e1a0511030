// The panel's web-process extension: gives the page world of every frame a native sender for the
// page interface, and carries each call to the user-interface process with the frame and address
// the engine knows for the calling document.
//
//  The page interface takes `__orvella_send(text, callback)` off the window before any page script
//  runs, with the document's token as its `token`, and calls it for every invoke(). Whether the
//  caller is the top frame is decided here from the engine's own frame, never from anything the
//  page writes. The address sent with a call is the calling document's own, read when the call is
//  made. A sender belongs to one document: once
//  the engine clears the frame's window object for the next one, or the frame goes, the old
//  sender carries nothing more. Loaded only by the panel's own web context (from the program's
//  installation folder); runs inside WebKit's web process, so it is built without sanitizers.
#include <webkit2/webkit-web-extension.h>

#include <sys/random.h>

#include <cstring>

#include "host/gtk/web_extension/bridge_messages.h"

namespace {

using namespace orvella::host::web_extension;

// Which document a frame holds: counted up on every window-object-cleared of the page world,
// kept on the engine's frame object (which lives as long as the frame, across its documents).
GQuark document_quark() noexcept
{
    static const GQuark quark = g_quark_from_static_string("orvella-document");
    return quark;
}

guint document_of(WebKitFrame* frame) noexcept
{
    return GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(frame), document_quark()));
}

// The document's address, as the document itself has it, read in a script world of ours that page
// scripts cannot reach (so no getter of theirs answers). Neither the page's address nor the
// frame's (webkit_frame_get_uri) will do: both run ahead of the document during a navigation,
// to the provisional and then the redirected address, so a document about to be replaced would
// speak with its successor's address.
char* document_address(WebKitFrame* frame) noexcept
{
    static WebKitScriptWorld* const world = webkit_script_world_new();
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* value = jsc_context_evaluate(context, "document.URL", -1);
    char* address = value != nullptr && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    g_clear_object(&value);
    // Nothing the page did may leave an exception behind in our world for the next call.
    jsc_context_clear_exception(context);
    g_object_unref(context);
    return address;
}

// What one window object's sender knows: its page and frame (weakly: either can go before the
// script's function is collected), the document it was made for, and whether the engine made that
// window for the page's main frame.
struct Sender {
    GWeakRef page;
    GWeakRef frame;
    guint document = 0;
    bool main_frame = false;
};

void free_sender(gpointer data) noexcept
{
    auto* sender = static_cast<Sender*>(data);
    g_weak_ref_clear(&sender->page);
    g_weak_ref_clear(&sender->frame);
    delete sender;
}

void answer(JSCValue* callback, const char* reply) noexcept
{
    JSCValue* ignored = jsc_value_function_call(callback, G_TYPE_STRING, reply, G_TYPE_NONE);
    g_clear_object(&ignored);
}

gboolean answer_no_answer(gpointer data) noexcept
{
    answer(JSC_VALUE(data), kNoAnswerReply);
    return G_SOURCE_REMOVE;
}

// A call its document can no longer make: answered from the main loop, never from inside the call,
// so that a caller that calls again from each answer waits a turn of the loop each time instead of
// spinning inside the engine.
void refuse_later(JSCValue* callback) noexcept
{
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, answer_no_answer, g_object_ref(callback), g_object_unref);
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    JSCValue* callback = JSC_VALUE(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    GVariant* parameters = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
        answer(callback, g_variant_get_string(parameters, nullptr));
    else
        answer(callback, kNoAnswerReply);
    g_clear_object(&reply);
    g_clear_error(&error);
    g_object_unref(callback);
}

void send(JSCValue* message, JSCValue* callback, gpointer data) noexcept
{
    if (!jsc_value_is_function(callback))
        return;
    auto* sender = static_cast<Sender*>(data);
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&sender->page));
    auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&sender->frame));
    const bool current = page != nullptr && frame != nullptr && document_of(frame) == sender->document;
    // The frame's document now is the sender's own, so its address is the caller's.
    char* address = current ? document_address(frame) : nullptr;
    if (address == nullptr) {
        refuse_later(callback);
    } else if (!jsc_value_is_string(message)) {
        answer(callback, kNotAStringReply);
    } else {
        // The interface sends JSON.stringify's output, which is valid UTF-8 once converted;
        // anything else is made valid rather than trusted (GVariant strings must be).
        char* text = jsc_value_to_string(message);
        const auto length = static_cast<gssize>(std::strlen(text));
        if (!g_utf8_validate(text, length, nullptr)) {
            char* valid = g_utf8_make_valid(text, length);
            g_free(text);
            text = valid;
        }
        GVariant* parameters = g_variant_new("(bs@s)", sender->main_frame, address, g_variant_new_take_string(text));
        webkit_web_page_send_message_to_view(page, webkit_user_message_new(kCallMessage, parameters), nullptr,
                                             on_reply, g_object_ref(callback));
    }
    g_free(address);
    g_clear_object(&frame);
    g_clear_object(&page);
}

// A token for the document, drawn here so that the page interface leaves the window's `crypto`
// alone: the engine gives each document's Crypto object a work queue of its own (a thread and an
// eventfd, for SubtleCrypto), which lives until the collector takes the document, and a working
// day of navigations left dozens of them behind. False when the system's generator fails: the
// page interface then draws its own.
bool draw_document_token(char (&token)[33]) noexcept
{
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return false;
    constexpr const char* kHex = "0123456789abcdef";
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        token[2 * i] = kHex[bytes[i] >> 4];
        token[2 * i + 1] = kHex[bytes[i] & 0x0f];
    }
    token[32] = '\0';
    return true;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept
{
    // A new document in this frame: every sender made for an earlier one is dead from now on.
    const guint document = document_of(frame) + 1;
    g_object_set_qdata(G_OBJECT(frame), document_quark(), GUINT_TO_POINTER(document));

    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* sender = new Sender;
    g_weak_ref_init(&sender->page, page);
    g_weak_ref_init(&sender->frame, frame);
    sender->document = document;
    sender->main_frame = webkit_frame_is_main_frame(frame) != FALSE;
    JSCValue* function = jsc_value_new_function(context, nullptr, G_CALLBACK(send), sender, free_sender, G_TYPE_NONE, 2,
                                                JSC_TYPE_VALUE, JSC_TYPE_VALUE);
    char token[33];
    if (draw_document_token(token)) {
        JSCValue* value = jsc_value_new_string(context, token);
        jsc_value_object_set_property(function, kSenderTokenName, value);
        g_object_unref(value);
    }
    jsc_context_set_value(context, kSenderName, function);
    g_object_unref(function);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*)
{
    // The page world only: the page interface lives there.
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
