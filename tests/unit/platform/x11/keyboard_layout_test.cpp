// Ctrl+V under the user's keyboard layout on a real X server: a layout where v sits on another
// key, one whose active group has no Latin v, and one with no Latin v at all.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "commands/paste.h"
#include "support/x11_test.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace orvella::x11test {
namespace {

ORVELLA_X11_SESSION(SessionOptions{});

// Runs setxkbmap on the session's display; its standard output, nullopt when it failed.
std::optional<std::string> setxkbmap(const std::vector<std::string>& arguments)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    std::vector<std::string> argv{"/usr/bin/setxkbmap"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto tool = ChildProcess::start(argv, {{out[1], 1}});
    ::close(out[1]);
    std::string text;
    int status = -1;
    if (tool) {
        status = tool->wait(10s, ChildProcess::MainLoop::Pump);
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        char chunk[4096];
        for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (status != 0)
        return std::nullopt;
    return text;
}

// The value of one line of `setxkbmap -query` ("layout:     us").
std::string query_field(const std::string& query, const std::string& field)
{
    std::istringstream lines(query);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(field + ":", 0) == 0) {
            std::istringstream words(line.substr(field.size() + 1));
            std::string value;
            words >> value;
            return value;
        }
    return {};
}

// Keycodes that give a Latin v in any group of the server's current keymap.
int keys_carrying_v()
{
    Display* display = gdk_x11_get_default_xdisplay();
    XkbDescPtr keymap = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!keymap)
        return -1;
    int count = 0;
    for (int code = keymap->min_key_code; code <= keymap->max_key_code; ++code)
        for (int group = 0; group < XkbKeyNumGroups(keymap, code); ++group)
            for (int level = 0; level < XkbKeyGroupWidth(keymap, code, group); ++level)
                if (XkbKeySymEntry(keymap, code, level, group) == XK_v) {
                    ++count;
                    group = XkbKeyNumGroups(keymap, code);
                    break;
                }
    XkbFreeKeyboard(keymap, 0, True);
    return count;
}

class LayoutOnX11 : public X11Test {
protected:
    void SetUp() override
    {
        X11Test::SetUp();
        if (HasFatalFailure())
            return;
        auto query = setxkbmap({"-query"});
        ASSERT_TRUE(query) << "setxkbmap cannot talk to the server";
        m_layout = query_field(*query, "layout");
        m_variant = query_field(*query, "variant");
    }

    void TearDown() override
    {
        EXPECT_TRUE(setxkbmap({"-layout", m_layout, "-variant", m_variant}));
        X11Test::TearDown();
    }

private:
    std::string m_layout, m_variant;
};

TEST_F(LayoutOnX11, CtrlVPastesUnderEveryLayout)
{
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool latin_v;  // whether any key of the layout carries a Latin v
    };
    const Case cases[] = {
        {"dvorak: v on the key that is a full stop on qwerty", {"-layout", "us", "-variant", "dvorak"}, true},
        {"Russian active, English second", {"-layout", "ru,us"}, true},
        {"Greek active, English second", {"-layout", "gr,us"}, true},
        {"Russian only", {"-layout", "ru"}, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(setxkbmap(c.arguments));
        ASSERT_EQ(keys_carrying_v() > 0, c.latin_v);
        ASSERT_TRUE(fixture->clear());
        // No main-loop turn between the switch and the paste: the desktop must not rely on a
        // keymap its connection has not caught up with.
        const std::string text = "Zażółć gęślą jaźń, runda " + std::to_string(++round);
        EXPECT_TRUE(paste(text).ok());
        EXPECT_TRUE(fixture->wait_for_text(text, 5s)) << "the field holds \"" << fixture->text().value_or("?") << '"';
        // A borrowed key gives its v back: the user's layout is whole again.
        EXPECT_TRUE(pump_until([&] { return (keys_carrying_v() > 0) == c.latin_v; }, 3s));
    }
}

TEST_F(LayoutOnX11, EveryKeyIsUpAfterTheBatch)
{
    ASSERT_TRUE(setxkbmap({"-layout", "ru"}));
    ASSERT_TRUE(desktop->write_clipboard_text("bez łacińskiego v", platform::ClipboardPrivacy::Ordinary).ok());
    EXPECT_EQ(desktop->send_keys(commands::kPasteKeys), commands::kPasteKeys.size());
    EXPECT_TRUE(fixture->wait_for_text("bez łacińskiego v", 3s));
    Display* display = gdk_x11_get_default_xdisplay();
    char keys[32];
    XQueryKeymap(display, keys);
    for (int code = 0; code < 256; ++code)
        EXPECT_FALSE(keys[code / 8] & (1 << (code % 8))) << "keycode " << code << " is still down";
}

}  // namespace
}  // namespace orvella::x11test
