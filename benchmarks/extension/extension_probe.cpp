// Measures the engine's two ways for a page to reach native code and get an answer, on one page
// in one run, without our host: a reply-capable script message handler and the panel's own
// web-process extension (its native sender and user message to the view), answered at once.
// Prints p50/p99 of each round trip and the ratio; never fails on a time.
//
//   orvella_extension_probe   (the extension staged beside it, in web-extensions/)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/gtk/web_extension/bridge_messages.h"
#include "bare_message.h"
#include "round_trips.h"

namespace {

using orvella::bench::Series;


Series g_bare;
Series g_extension;
int g_main_frame_calls = 0;

constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
const bare = () => window.webkit.messageHandlers.probe_bare.postMessage('x');
const ext = () => new Promise((resolve) => __orvella_send('{"cmd":"wklej_tekst","args":{"text":"x"}}', resolve));
const mark = (what) => window.webkit.messageHandlers.probe_bare.postMessage(what);
async function loop(fn, n) { for (let i = 0; i < n; ++i) await fn(); }
window.addEventListener('load', async () => {
  await loop(bare, 200); await loop(ext, 200);
  for (let round = 0; round < 3; ++round) {
    await mark('start-bare'); await loop(bare, 2000); await mark('stop-bare');
    await mark('start-ext'); await loop(ext, 2000); await mark('stop-ext');
  }
  await mark('done');
});
</script></body></html>)HTML";

void report()
{
    const double b50 = g_bare.percentile(0.5), b99 = g_bare.percentile(0.99);
    const double e50 = g_extension.percentile(0.5), e99 = g_extension.percentile(0.99);
    std::printf("engine round trips over %zu (bare message) and %zu (extension user message) calls, 3 rounds\n",
                g_bare.gaps_ms.size(), g_extension.gaps_ms.size());
    std::printf("  %-34s p50 %7.3f ms   p99 %7.3f ms\n", "script message handler with reply", b50, b99);
    std::printf("  %-34s p50 %7.3f ms   p99 %7.3f ms\n", "extension user message with reply", e50, e99);
    std::printf("  ratio extension / bare             p50 %7.2f      p99 %7.2f\n", b50 > 0 ? e50 / b50 : 0,
                b99 > 0 ? e99 / b99 : 0);
    std::printf("  calls the extension reported from the main frame: %d\n", g_main_frame_calls);
    std::fflush(stdout);
}

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) noexcept
{
    namespace ext = orvella::host::web_extension;
    GVariant* parameters = webkit_user_message_get_parameters(message);
    gboolean main_frame = FALSE;
    const char* address = nullptr;
    const char* text = nullptr;
    if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(ext::kCallParameters)))
        g_variant_get(parameters, "(b&s&s)", &main_frame, &address, &text);
    if (main_frame)
        ++g_main_frame_calls;
    g_extension.arrive();
    webkit_user_message_send_reply(message,
                                   webkit_user_message_new(ext::kReplyMessage, g_variant_new_string(R"({"ok":true,"value":null})")));
    return TRUE;
}

}  // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_new();
    char* self = g_file_read_link("/proc/self/exe", nullptr);
    char* folder = g_path_get_dirname(self != nullptr ? self : ".");
    char* extensions = g_build_filename(folder, "web-extensions", nullptr);
    webkit_web_context_set_web_extensions_directory(context, extensions);
    g_free(extensions);
    g_free(folder);
    g_free(self);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    orvella::bench::BareMessage marks{&g_bare, {{"bare", &g_bare}, {"ext", &g_extension}}, {}};
    marks.other = [](const std::string& what) {
        if (what == "done") {
            report();
            std::_Exit(0);
        }
    };
    marks.attach(content, "probe_bare");
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 340, 560);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    webkit_web_view_load_html(view, kPage, "https://app.orvella.pl/");
    // A probe that hangs (no extension loaded) ends after a minute with what it has.
    g_timeout_add_seconds(60, [](gpointer) -> gboolean { report(); std::_Exit(0); }, nullptr);
    gtk_main();
}
