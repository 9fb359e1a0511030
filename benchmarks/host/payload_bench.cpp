// Large payloads, one subject per process so that peak memory is its own: `wklej_tekst` with a
// big text through our page bridge (page world -> relay -> access check -> the dispatcher's
// argument read -> the X11 layer's clipboard write) against the engine's bare reply-capable
// message carrying the same text to the same clipboard write; and an event with a big payload
// through the host's emit against a bare script evaluation carrying the same bytes.
//
//   orvella_payload_bench <paste|event> <bytes> <ours|bare> [repetitions]
//
// Time: natively, from the moment native code starts a repetition until the page's bare "done"
// message is back. Peak memory: after one warm-up repetition the kernel's peak-RSS mark of this
// process and of its engine processes is reset (/proc/<pid>/clear_refs), and the peak above the
// RSS at that moment is reported per process. Prints figures; never fails on a time.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench_context.h"
#include "percentile.h"
#include "commands/arguments.h"
#include "commands/paste.h"
#include "host/gtk/gtk_backend.h"
#include "host/web_view_host.h"
#include "platform/x11/x11_desktop.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Kind { Paste, Event };
enum class Subject { Ours, Bare };

// The text is generated once in the page (ASCII, so that bytes = UTF-16 units = UTF-8 bytes)
// and kept there; each repetition sends the same string.
constexpr const char* kPage = R"HTML(<!doctype html><html><body><script>
const post = (w) => window.webkit.messageHandlers.bench_bare.postMessage(w);
const line = 'Pacjent zglasza bol glowy od trzech dni, bez goraczki; zalecono.\n';
const text = line.repeat(Math.ceil(BYTES / line.length)).slice(0, BYTES);
window.__bench_paste_ours = async () => {
  try { await window.__ORVELLA__.invoke('wklej_tekst', { text }); post('done'); } catch (e) { post('failed ' + e); }
};
window.__bench_paste_bare = async () => { await post(text); post('done'); };
window.__bench_take = (payload) => post(payload.length === BYTES ? 'done' : 'failed length ' + payload.length);
window.addEventListener('load', async () => {
  await window.__ORVELLA__.listen('bench-big', (e) => window.__bench_take(e.payload));
  post('ready');
});
</script></body></html>)HTML";

struct Bench {
    Kind kind = Kind::Paste;
    Subject subject = Subject::Ours;
    std::size_t bytes = 0;
    int repetitions = 0;
    int done = 0;  // the warm-up included
    const orvella::host::AppHandle* app = nullptr;
    WebKitWebView* view = nullptr;
    std::unique_ptr<orvella::platform::Desktop> desktop;
    nlohmann::json event_payload;  // the emitter's own value, made once
    std::string event_literal;     // the same text as a JavaScript string literal, made once
    Clock::time_point started;
    std::vector<double> ms;
    std::vector<std::pair<int, long>> rss_at_reset;  // pid, KiB
} g;

std::vector<int> engine_children()
{
    std::vector<int> out;
    const int self = static_cast<int>(getpid());
    GDir* dir = g_dir_open("/proc", 0, nullptr);
    if (dir == nullptr)
        return out;
    while (const char* name = g_dir_read_name(dir)) {
        if (name[0] < '0' || name[0] > '9')
            continue;
        std::ifstream stat(std::string("/proc/") + name + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == self)
            out.push_back(std::atoi(name));
    }
    g_dir_close(dir);
    return out;
}

std::string process_name(int pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return pid == static_cast<int>(getpid()) ? "user interface" : name;
}

long status_kib(int pid, const char* field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    }
    return -1;
}

void reset_peaks()
{
    std::vector<int> pids = engine_children();
    pids.insert(pids.begin(), static_cast<int>(getpid()));
    g.rss_at_reset.clear();
    for (int pid : pids) {
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
        g.rss_at_reset.emplace_back(pid, status_kib(pid, "VmRSS"));
    }
}

[[noreturn]] void report_and_exit(const char* why)
{
    const char* kind = g.kind == Kind::Paste ? "paste" : "event";
    const char* subject = g.subject == Subject::Ours ? "ours" : "bare";
    if (why != nullptr)
        std::printf("payload bench %s %zu %s stopped: %s\n", kind, g.bytes, subject, why);
    std::printf("payload %s bytes %zu subject %s n %zu p50 %.3f ms max %.3f ms\n", kind, g.bytes, subject, g.ms.size(),
                orvella::bench::percentile(g.ms, 0.5), orvella::bench::percentile(g.ms, 1.0));
    long total = 0;
    for (const auto& [pid, before] : g.rss_at_reset) {
        const long peak = status_kib(pid, "VmHWM");
        if (peak < 0 || before < 0)
            continue;  // the process ended meanwhile
        total += peak - before;
        std::printf("  peak above the start: %-16s %8ld KiB\n", process_name(pid).c_str(), peak - before);
    }
    std::printf("payload %s bytes %zu subject %s peak %ld KiB\n", kind, g.bytes, subject, total);
    std::fflush(stdout);
    std::_Exit(0);
}

// One repetition: the page sends (paste) or native code sends (event).
gboolean start_next(gpointer) noexcept
{
    g.started = Clock::now();
    if (g.kind == Kind::Paste) {
        const char* call = g.subject == Subject::Ours ? "window.__bench_paste_ours()" : "window.__bench_paste_bare()";
        webkit_web_view_evaluate_javascript(g.view, call, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else if (g.subject == Subject::Ours) {
        (void)g.app->emit("bench-big", g.event_payload);
    } else {
        // The bare engine's least: one script around the same bytes, escaped once beforehand.
        std::string script;
        script.reserve(g.event_literal.size() + 32);
        script.append("window.__bench_take(").append(g.event_literal).append(")");
        webkit_web_view_evaluate_javascript(g.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
}

void write_clipboard(std::string_view text)
{
    auto written = g.desktop->write_clipboard_text(text, orvella::platform::ClipboardPrivacy::Private);
    if (!written.ok())
        report_and_exit(("the clipboard write failed: " + std::string(orvella::commands::clipboard_failure_text(written.error())))
                            .c_str());
}

gboolean on_bare(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) noexcept
{
    char* raw = jsc_value_to_string(value);
    const std::string_view text = raw != nullptr ? raw : "";
    if (text.size() == g.bytes && g.kind == Kind::Paste && g.subject == Subject::Bare)
        write_clipboard(text);  // the bare message's text goes the same way as ours, no copy between
    const std::string what(text.size() < 256 ? text : std::string_view());
    g_free(raw);
    JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);

    if (what.empty()) {
        // the payload itself, handled above
    } else if (what == "ready") {
        g_timeout_add(200, start_next, nullptr);
    } else if (what == "done") {
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - g.started).count();
        if (g.done++ == 0)
            reset_peaks();  // after the warm-up
        else
            g.ms.push_back(ms);
        if (g.done > g.repetitions)
            report_and_exit(nullptr);
        g_timeout_add(50, start_next, nullptr);
    } else if (what.rfind("failed", 0) == 0) {
        report_and_exit(what.c_str());
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace orvella;
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <paste|event> <bytes> <ours|bare> [repetitions]\n", argv[0]);
        return 2;
    }
    g.kind = std::string(argv[1]) == "event" ? Kind::Event : Kind::Paste;
    g.bytes = std::strtoull(argv[2], nullptr, 10);
    g.subject = std::string(argv[3]) == "bare" ? Subject::Bare : Subject::Ours;
    g.repetitions = argc > 4 ? std::atoi(argv[4]) : 5;
    if (g.kind == Kind::Event) {
        const std::string line = "Pacjent zglasza bol glowy od trzech dni, bez goraczki; zalecono.\n";
        std::string text;
        while (text.size() < g.bytes)
            text += line;
        text.resize(g.bytes);
        g.event_payload = text;
        g.event_literal = g.event_payload.dump();
    }

    std::string page = kPage;
    for (auto at = page.find("BYTES"); at != std::string::npos; at = page.find("BYTES"))
        page.replace(at, 5, std::to_string(g.bytes));
    auto context = bench::context_with_page(page, "payload bench");
    if (!context)
        return 0;

    host::HostBuilder builder = host::HostBuilder::with_defaults();
    builder.backend(&host::gtk::create_gtk_backend);
    builder.command_handler([](commands::CommandCall call) {
        if (call.name != "wklej_tekst")
            return false;
        // What the dispatcher does before the keys: read the argument, write the clipboard.
        auto text = commands::string_argument(call.payload, call.name, "text");
        if (!text) {
            call.reply.answer(commands::CommandReply::failed(text.error()));
            return true;
        }
        write_clipboard(*text);
        call.reply.answer(commands::CommandReply::success());
        return true;
    });
    builder.setup([](host::AppHandle& app) -> Status {
        g.desktop = platform::make_x11_desktop();
        if (!g.desktop)
            return fail("no X11 desktop");
        g.app = new host::AppHandle(app);  // lives until the process ends
        return app.with_platform_webview("main", [](void* view) {
            g.view = WEBKIT_WEB_VIEW(view);
            WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(g.view);
            g_signal_connect(content, "script-message-with-reply-received::bench_bare", G_CALLBACK(on_bare), nullptr);
            webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench_bare", nullptr);
        });
    });
    g_timeout_add(120000, [](gpointer) noexcept -> gboolean { report_and_exit("the watchdog fired"); }, nullptr);
    auto app = std::move(builder).build(std::move(*context));
    if (!app) {
        std::fprintf(stderr, "payload bench: %s\n", app.error().c_str());
        return 0;
    }
    app->run();
}
