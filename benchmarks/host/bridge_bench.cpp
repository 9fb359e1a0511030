// Bridge round trip: our page bridge (page world -> the web-process extension's native sender ->
// user message -> access check -> command handler -> reply) against the engine's bare message round trip (a reply-capable
// script message handler in the page's own world), on the same page, in the same run.
// Each round trip is timed natively: the page sends its next call as soon as the previous
// reply arrives, so the gap between two arrivals at the native side is one full round trip.
// Prints figures and their ratio; never fails on a time.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_context.h"
#include "bare_message.h"
#include "round_trips.h"
#include "host/gtk/gtk_backend.h"
#include "host/web_view_host.h"

namespace {

using orvella::bench::Series;

constexpr int kCalls = 2000;
constexpr int kRounds = 3;


Series g_ours;
Series g_bare;

// The page alternates the two loops, kRounds times each, after a warm-up.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
const bare = () => window.webkit.messageHandlers.bench_bare.postMessage('x');
const ours = () => window.__ORVELLA__.invoke('wklej_tekst', { text: 'x' });
const mark = (what) => window.webkit.messageHandlers.bench_bare.postMessage(what);
async function loop(fn, n) { for (let i = 0; i < n; ++i) await fn(); }
window.addEventListener('load', async () => {
  await loop(bare, 200); await loop(ours, 200);
  for (let round = 0; round < ROUNDS; ++round) {
    await mark('start-bare'); await loop(bare, CALLS); await mark('stop-bare');
    await mark('start-ours'); await loop(ours, CALLS); await mark('stop-ours');
  }
  await window.__ORVELLA__.invoke('ustaw_bez_fokusa', { enabled: false });
});
</script></body></html>)HTML";

void report()
{
    const double ours50 = g_ours.percentile(0.50);
    const double ours99 = g_ours.percentile(0.99);
    const double bare50 = g_bare.percentile(0.50);
    const double bare99 = g_bare.percentile(0.99);
    std::printf("bridge round trip over %zu calls (ours) and %zu calls (bare engine), %d rounds\n",
                g_ours.gaps_ms.size(), g_bare.gaps_ms.size(), kRounds);
    std::printf("  %-28s p50 %7.3f ms   p99 %7.3f ms\n", "bare engine message", bare50, bare99);
    std::printf("  %-28s p50 %7.3f ms   p99 %7.3f ms\n", "page bridge (checked call)", ours50, ours99);
    std::printf("  ratio ours / bare          p50 %7.2f      p99 %7.2f     (aim: p50 under 1.2)\n",
                bare50 > 0 ? ours50 / bare50 : 0, bare99 > 0 ? ours99 / bare99 : 0);
    std::fflush(stdout);
}

}  // namespace

int main()
{
    using namespace orvella;
    std::string page = kPage;
    for (const auto& [name, value] : {std::pair<std::string, int>{"ROUNDS", kRounds}, {"CALLS", kCalls}}) {
        for (auto at = page.find(name); at != std::string::npos; at = page.find(name))
            page.replace(at, name.size(), std::to_string(value));
    }
    auto context = bench::context_with_page(page, "bridge bench");
    if (!context)
        return 0;

    host::HostBuilder builder = host::HostBuilder::with_defaults();
    builder.backend(&host::gtk::create_gtk_backend);
    builder.command_handler([](commands::CommandCall call) {
        if (call.name == "wklej_tekst") {
            g_ours.arrive();
            call.reply.answer(commands::CommandReply::success());
            return true;
        }
        if (call.name == "ustaw_bez_fokusa") {
            call.reply.answer(commands::CommandReply::success());
            report();
            std::_Exit(0);
        }
        return false;
    });
    builder.setup([](host::AppHandle& app) -> Status {
        return app.with_platform_webview("main", [](void* view) {
            webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                        TRUE);
            WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view));
            static orvella::bench::BareMessage marks{&g_bare, {{"bare", &g_bare}, {"ours", &g_ours}}, {}};
            marks.attach(content, "bench_bare");
        });
    });
    auto app = std::move(builder).build(std::move(*context));
    if (!app) {
        std::fprintf(stderr, "bridge bench: %s\n", app.error().c_str());
        return 0;
    }
    app->run();
}
