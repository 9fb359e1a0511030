// The web-process side of the extension probe: puts a native `__probe_send(text, resolve)` into
// the page world of every frame and carries each call to the user-interface process as a user
// message, with the frame the engine says the calling script runs in.
#include <webkit2/webkit-web-extension.h>

namespace {

struct FrameCall {
    WebKitWebPage* page;
    bool main_frame;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    JSCValue* resolve = JSC_VALUE(data);
    GError* error = nullptr;
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
    const char* text = "null";
    if (reply != nullptr) {
        GVariant* parameters = webkit_user_message_get_parameters(reply);
        if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
            text = g_variant_get_string(parameters, nullptr);
    }
    JSCValue* ignored = jsc_value_function_call(resolve, G_TYPE_STRING, text, G_TYPE_NONE);
    g_clear_object(&ignored);
    g_clear_object(&reply);
    g_clear_error(&error);
    g_object_unref(resolve);
}

void send(const char* text, JSCValue* resolve, gpointer data) noexcept
{
    const auto* call = static_cast<const FrameCall*>(data);
    // (main frame?, the message): the frame comes from the engine, not from the page.
    GVariant* parameters = g_variant_new("(bs)", call->main_frame, text != nullptr ? text : "");
    webkit_web_page_send_message_to_view(call->page, webkit_user_message_new("call", parameters), nullptr, on_reply,
                                         g_object_ref(resolve));
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept
{
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    auto* call = new FrameCall{page, webkit_frame_is_main_frame(frame) != FALSE};
    JSCValue* function = jsc_value_new_function(
        context, "__probe_send", G_CALLBACK(send), call, [](gpointer p) { delete static_cast<FrameCall*>(p); },
        G_TYPE_NONE, 2, G_TYPE_STRING, JSC_TYPE_VALUE);
    jsc_context_set_value(context, "__probe_send", function);
    g_object_unref(function);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*)
{
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                     nullptr);
}
