// The panel's web-process extension: gives the page world of every frame a native sender for the
// page interface, and carries each call to the user-interface process with the frame and address
// the engine knows for the calling document.
//
//  The page interface takes `__orvella_send(text, callback)` off the window before any page script
//  runs and calls it for every invoke(). Whether the caller is the top frame is decided here from
//  the engine's own frame, never from anything the page writes; the address sent with a top-frame
//  call is the engine's address of the page. Loaded only by the panel's own web context (from the
//  program's installation folder); runs inside WebKit's web process, so it is built without
//  sanitizers.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "host/gtk/web_extension/bridge_messages.h"

namespace {

using namespace orvella::host::web_extension;

// What one window object's sender knows: its page (weakly: a page can go before the script's
// function is collected) and whether the engine made that window for the page's main frame.
struct Sender {
    GWeakRef page;
    bool main_frame = false;
};

void free_sender(gpointer data) noexcept
{
    auto* sender = static_cast<Sender*>(data);
    g_weak_ref_clear(&sender->page);
    delete sender;
}

void answer(JSCValue* callback, const char* reply) noexcept
{
    JSCValue* ignored = jsc_value_function_call(callback, G_TYPE_STRING, reply, G_TYPE_NONE);
    g_clear_object(&ignored);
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
    if (!jsc_value_is_string(message)) {
        answer(callback, kNotAStringReply);
        return;
    }
    auto* sender = static_cast<Sender*>(data);
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&sender->page));
    if (page == nullptr) {
        answer(callback, kNoAnswerReply);
        return;
    }
    const bool top = sender->main_frame;
    const char* address = top ? webkit_web_page_get_uri(page) : nullptr;
    // The interface sends JSON.stringify's output, which is valid UTF-8 once converted; anything
    // else is made valid rather than trusted (GVariant strings must be).
    char* text = jsc_value_to_string(message);
    const auto length = static_cast<gssize>(std::strlen(text));
    if (!g_utf8_validate(text, length, nullptr)) {
        char* valid = g_utf8_make_valid(text, length);
        g_free(text);
        text = valid;
    }
    GVariant* parameters = g_variant_new("(bs@s)", top, address != nullptr ? address : "", g_variant_new_take_string(text));
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(kCallMessage, parameters), nullptr, on_reply,
                                         g_object_ref(callback));
    g_object_unref(page);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept
{
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* sender = new Sender;
    g_weak_ref_init(&sender->page, page);
    sender->main_frame = webkit_frame_is_main_frame(frame) != FALSE;
    JSCValue* function = jsc_value_new_function(context, nullptr, G_CALLBACK(send), sender, free_sender, G_TYPE_NONE, 2,
                                                JSC_TYPE_VALUE, JSC_TYPE_VALUE);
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
