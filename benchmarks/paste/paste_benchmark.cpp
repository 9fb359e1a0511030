// Paste benchmark: how long `wklej_tekst` holds the main thread beyond its fixed 50 ms wait,
// and how long until the text is in the target program's field. Prints figures; never fails
// on a time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "commands/paste.h"
#include "percentile.h"
#include "platform/x11/x11_desktop.h"
#include "x_session.h"

#include <gtk/gtk.h>

namespace {

using namespace orvella;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

struct Figures {
    std::vector<double> values;
    double percentile(double p) const { return bench::percentile(values, p); }
};

void print(const char* name, Figures& f, double baseline)
{
    double p50 = f.percentile(0.5);
    std::printf("%-46s p50 %8.3f ms  p90 %8.3f ms  max %8.3f ms  (x%.3f of baseline)\n", name, p50, f.percentile(0.9),
                f.percentile(1.0), baseline > 0 ? p50 / baseline : 0.0);
}

Ms time(const std::function<void()>& work)
{
    auto start = Clock::now();
    work();
    return Clock::now() - start;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::string why;
    auto session = x11test::XSession::start({.browser_handler = false}, why);
    if (!session) {
        std::printf("paste benchmark: no X session (%s)\n", why.c_str());
        return 0;
    }
    if (!gtk_init_check(nullptr, nullptr)) {
        std::printf("paste benchmark: GTK cannot open %s\n", session->display().c_str());
        return 0;
    }
    auto fixture = x11test::TextFixture::start(why);
    auto desktop = platform::make_x11_desktop();
    if (!fixture || !desktop) {
        std::printf("paste benchmark: no fixture or desktop (%s)\n", why.c_str());
        return 0;
    }
    fixture->focus();
    x11test::pump_until(
        [&] {
            auto active = desktop->foreground_window();
            return active && active->id == fixture->window();
        },
        5s);
    auto dispatcher = std::make_unique<commands::CommandDispatcher>(*desktop);

    Figures sleep_baseline, reply, beyond_wait, arrival, read_foreign, write, keys;
    for (int round = 0; round < rounds; ++round) {
        std::string earlier = "earlier " + std::to_string(round);
        std::string text = "Wklejony tekst nr " + std::to_string(round) + " — zażółć 🙂";
        fixture->copy(earlier);
        fixture->clear();

        sleep_baseline.values.push_back(time([&] { desktop->sleep(commands::kKeysDelay); }).count());

        bool answered = false;
        commands::CommandCall call;
        call.name = "wklej_tekst";
        call.payload = nlohmann::json{{"text", text}};
        call.reply = commands::ReplyChannel([&](const commands::CommandReply& r) { answered = r.ok(); });
        auto start = Clock::now();
        dispatcher->dispatch(std::move(call));
        Ms replied = Clock::now() - start;
        reply.values.push_back(replied.count());
        beyond_wait.values.push_back(replied.count() - sleep_baseline.values.back());
        if (!answered)
            std::printf("round %d: the paste failed\n", round);

        // The fixture is asked as fast as it answers; the figure includes one round trip to it.
        std::optional<Ms> arrived;
        x11test::pump_until(
            [&] {
                if (fixture->text() != text)
                    return false;
                arrived = Clock::now() - start;
                return true;
            },
            5s);
        if (arrived)
            arrival.values.push_back(arrived->count());
        x11test::pump(commands::PasteTimings{}.restore_delay + 100ms);  // let the write-back finish

        // The parts of the clipboard work on their own: a read from another program, a write.
        fixture->copy(earlier);
        read_foreign.values.push_back(time([&] { (void)desktop->read_clipboard_text(); }).count());
        write.values.push_back(
            time([&] { (void)desktop->write_clipboard_text(text, platform::ClipboardPrivacy::Private); }).count());
        keys.values.push_back(time([&] {
                                  // Key-up only: measures the batch without typing into the fixture.
                                  std::array<platform::KeyRecord, 2> up{commands::kPasteKeys[2], commands::kPasteKeys[3]};
                                  desktop->send_keys(up);
                              }).count());
    }

    double baseline = sleep_baseline.percentile(0.5);
    std::printf("paste benchmark: %d rounds on %s; baseline = the 50 ms wait measured alone (p50 %.3f ms)\n", rounds,
                session->display().c_str(), baseline);
    print("wklej_tekst call -> reply", reply, baseline);
    print("  of which beyond the 50 ms wait", beyond_wait, baseline);
    print("wklej_tekst call -> text in the target field", arrival, baseline);
    print("clipboard read from another program", read_foreign, baseline);
    print("clipboard write (take ownership)", write, baseline);
    print("key batch (2 records)", keys, baseline);
    std::printf("aim: clipboard work beyond the wait under 2 ms: %s\n",
                beyond_wait.percentile(0.5) < 2.0 ? "met at p50" : "not met at p50");
    std::fflush(stdout);

    // GDK ends the process when its server goes away: close it before the session stops.
    dispatcher.reset();
    desktop.reset();
    fixture.reset();
    gdk_display_close(gdk_display_get_default());
    return 0;
}
