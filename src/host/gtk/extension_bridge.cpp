// Finding the panel's web-process extension, and answering the calls it carries.
#include "host/gtk/extension_bridge.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "host/bridge.h"
#include "host/gtk/web_extension/bridge_messages.h"
#include "host/host_core.h"

namespace orvella::host::gtk {

std::optional<std::string> web_extension_directory()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::nullopt;
    for (const std::filesystem::path& folder :
         {exe.parent_path() / "web-extensions", exe.parent_path().parent_path() / "lib" / "orvella" / "web-extensions"}) {
        if (std::filesystem::is_regular_file(folder / web_extension::kFileName, error))
            return folder.string();
    }
    return std::nullopt;
}

bool handle_extension_message(WebKitUserMessage* message, HostCore& core, const std::string& webview) noexcept
{
    if (g_strcmp0(webkit_user_message_get_name(message), web_extension::kCallMessage) != 0)
        return false;
    g_object_ref(message);
    const ReplySink send = [message](const BridgeReply& reply) {
        const std::string text = encode_reply(reply);
        webkit_user_message_send_reply(
            message, webkit_user_message_new(web_extension::kReplyMessage, g_variant_new_string(text.c_str())));
        g_object_unref(message);
    };
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(web_extension::kCallParameters))) {
        send(BridgeReply::failure(std::string(kMalformedMessageText)));
        return true;
    }
    gboolean top = FALSE;
    const char* address = nullptr;
    GVariant* body = nullptr;
    g_variant_get(parameters, "(b&s@s)", &top, &address, &body);
    gsize length = 0;
    const char* text = g_variant_get_string(body, &length);
    core.receive_page_message(std::string_view(text, length), {webview, top != FALSE, address}, send);
    g_variant_unref(body);
    return true;
}

}  // namespace orvella::host::gtk
