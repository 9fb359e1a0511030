// Event delivery native -> page through the host's emit, against the engine's bare script
// evaluation, and minimize -> collapse event in the page with the real panel setup. Each
// delivery is timed natively: from the native call until the page's listener has posted a
// bare script message back. Prints figures and ratios; never fails on a time.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/gtk/panel_hooks_gtk.h"
#include "app/panel_setup.h"
#include "bench_context.h"
#include "percentile.h"
#include "host/gtk/gtk_backend.h"
#include "host/web_view_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWarmup = 100;
constexpr int kEvents = 1000;    // per kind, alternating
constexpr int kMinimizes = 30;
constexpr guint kMinimizePauseMs = 150;  // lets the window manager settle between minimizes
constexpr guint kWatchdogMs = 120000;

// The page answers every delivery with one bare message, from the listener itself.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
const post = (what) => window.webkit.messageHandlers.bench_bare.postMessage(what);
window.addEventListener('load', async () => {
  await window.__ORVELLA__.listen('bench-ping', () => post('ping'));
  await window.__ORVELLA__.listen('panel://zwin-do-pigulki', () => post('collapse'));
  post('ready');
});
</script></body></html>)HTML";

constexpr const char* kBareScript = "window.webkit.messageHandlers.bench_bare.postMessage('js')";

struct Series {
    std::vector<double> ms;
    double percentile(double p) const { return orvella::bench::percentile(ms, p); }
};

enum class Step { Idle, Emit, Bare, Minimize };

struct Bench {
    const orvella::host::AppHandle* app = nullptr;
    WebKitWebView* view = nullptr;
    GtkWindow* window = nullptr;
    Step waiting = Step::Idle;
    Clock::time_point sent;
    int round = 0;  // counts emit+bare pairs, warm-up included
    int minimizes = 0;
    Clock::time_point noticed;  // when the toolkit saw the window iconified
    Series emit, bare, minimize, after_notice;
} g;

void report_and_exit(const char* why)
{
    const auto line = [](const char* name, const Series& s) {
        std::printf("  %-34s n %5zu   p50 %7.3f ms   p99 %7.3f ms\n", name, s.ms.size(), s.percentile(0.5),
                    s.percentile(0.99));
    };
    if (why != nullptr)
        std::printf("event bench stopped early: %s\n", why);
    std::printf("event delivery native -> page (until the listener's bare message is back):\n");
    line("bare engine script evaluation", g.bare);
    line("host emit -> page listener", g.emit);
    const double b50 = g.bare.percentile(0.5);
    const double b99 = g.bare.percentile(0.99);
    std::printf("  ratio emit / bare                  p50 %7.2f      p99 %7.2f\n",
                b50 > 0 ? g.emit.percentile(0.5) / b50 : 0, b99 > 0 ? g.emit.percentile(0.99) / b99 : 0);
    std::printf("minimize (gtk_window_iconify) -> collapse event in the page:\n");
    line("minimize -> listener", g.minimize);
    line("  of which after the toolkit saw it", g.after_notice);
    std::fflush(stdout);
    std::_Exit(0);
}

void send_next();

gboolean next_minimize(gpointer) noexcept
{
    g.waiting = Step::Minimize;
    g.sent = Clock::now();
    gtk_window_iconify(g.window);
    return G_SOURCE_REMOVE;
}

void send_next()
{
    if (g.round < kWarmup + kEvents) {
        // Alternate the two kinds so that both see the same load.
        if (g.waiting != Step::Emit) {
            g.waiting = Step::Emit;
            g.sent = Clock::now();
            (void)g.app->emit("bench-ping", nullptr);
        } else {
            g.waiting = Step::Bare;
            g.sent = Clock::now();
            webkit_web_view_evaluate_javascript(g.view, kBareScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        return;
    }
    if (g.minimizes < kMinimizes) {
        g.waiting = Step::Idle;
        g_timeout_add(kMinimizePauseMs, next_minimize, nullptr);
        return;
    }
    report_and_exit(nullptr);
}

gboolean on_bare(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) noexcept
{
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - g.sent).count();
    char* text = jsc_value_to_string(value);
    const std::string what = text != nullptr ? text : "";
    g_free(text);
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);

    const bool counted = g.round >= kWarmup;
    if (what == "ready") {
        send_next();
    } else if (what == "ping" && g.waiting == Step::Emit) {
        if (counted)
            g.emit.ms.push_back(ms);
        send_next();
    } else if (what == "js" && g.waiting == Step::Bare) {
        if (counted)
            g.bare.ms.push_back(ms);
        ++g.round;
        send_next();
    } else if (what == "collapse" && g.waiting == Step::Minimize) {
        g.minimize.ms.push_back(ms);
        g.after_notice.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - g.noticed).count());
        ++g.minimizes;
        send_next();
    }
    return TRUE;
}

// Connected before the panel's own handler, so it runs first: the moment GTK reports the iconify.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) noexcept
{
    if (g.waiting == Step::Minimize && (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0)
        g.noticed = Clock::now();
    return FALSE;
}

}  // namespace

int main()
{
    using namespace orvella;
    auto context = bench::context_with_page(kPage, "event bench");
    if (!context)
        return 0;

    host::HostBuilder builder = host::HostBuilder::with_defaults();
    builder.backend(&host::gtk::create_gtk_backend);
    builder.setup([](host::AppHandle& app) -> Status {
        (void)app.with_platform_window("main", [](void* w) {
            g.window = GTK_WINDOW(w);
            g_signal_connect(w, "window-state-event", G_CALLBACK(on_window_state), nullptr);
        });
        (void)app::setup_panel(app, app::gtk::panel_hooks());  // the panel's own minimize interception and collapse event
        g.app = new host::AppHandle(app);  // lives until the process ends
        return app.with_platform_webview("main", [](void* v) {
            g.view = WEBKIT_WEB_VIEW(v);
            WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(g.view);
            g_signal_connect(content, "script-message-with-reply-received::bench_bare", G_CALLBACK(on_bare), nullptr);
            webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_bare", nullptr);
        });
    });
    g_timeout_add(kWatchdogMs, [](gpointer) noexcept -> gboolean {
        report_and_exit("the watchdog fired");
        return G_SOURCE_REMOVE;
    }, nullptr);
    auto app = std::move(builder).build(std::move(*context));
    if (!app) {
        std::fprintf(stderr, "event bench: %s\n", app.error().c_str());
        return 0;
    }
    app->run();
}
