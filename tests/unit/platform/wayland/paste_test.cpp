// Paste into another program on a real headless sway: the command dispatcher over the Wayland
// layer, with the native text-field fixture holding the focus.
#include <chrono>
#include <cstdint>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "support/sway_test.h"

namespace orvella::waylandtest {
namespace {

// Registered during static initialisation, before any test runs. Nothing is started here: sway
// comes up when the first test's SetUp asks for it, with the default "us" layout and no variant.
ORVELLA_SWAY_SESSION(Layout{});

using Clock = std::chrono::steady_clock;
constexpr const char* kEarlier = "tekst sprzed wklejenia";

class PasteOnSway : public SwayTest {
protected:
    // Every test starts with kEarlier on the clipboard. Reading it back through wl-paste proves
    // the compositor already serves the fixture's copy, so a later paste has something to save.
    void SetUp() override
    {
        SwayTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the next lines could use a null fixture.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(fixture->copy(kEarlier));
        ASSERT_EQ(paste_as("text/plain;charset=utf-8"), kEarlier);
    }

    bool clipboard_becomes(const std::string& expected, std::chrono::milliseconds timeout)
    {
        return pump_until([&] { return paste_as("text/plain;charset=utf-8") == expected; }, timeout);
    }
};

std::string megabyte_text()
{
    std::string text;
    const std::string line = "Wiersz zaświadczenia lekarskiego: ŻÓŁĆ gęślą jaźń, 0123456789 🙂\n";
    // Whole lines are appended, so the text ends less than one line past 1 MiB and no UTF-8
    // character is cut in half.
    while (text.size() < 1024 * 1024)
        text += line;
    return text;
}

TEST_F(PasteOnSway, TextArrivesInTheFocusedProgramAndTheEarlierTextReturns)
{
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"ascii", "Rozpoznanie: J06.9, zalecenia w karcie."},
        {"polish and emoji", "Zażółć gęślą jaźń — ŻÓŁW 🙂🩺"},
        {"one megabyte", megabyte_text()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // wait_for_text compares the whole field, so the previous case's text must be gone first.
        ASSERT_TRUE(fixture->clear());
        auto start = Clock::now();
        EXPECT_TRUE(paste(c.text).ok());
        auto replied = Clock::now();
        EXPECT_TRUE(fixture->wait_for_text(c.text, 10s))
            << "the field holds " << fixture->text().value_or("?").size() << " bytes";
        EXPECT_TRUE(clipboard_becomes(kEarlier, 5s));
        // Both bounds are lower ones: the earlier text may not be seen back within 250 ms of the
        // reply, and the reply itself may not come sooner than 50 ms after the call.
        EXPECT_GE(Clock::now() - replied, 250ms);
        EXPECT_GE(replied - start, 50ms);
    }
}

TEST_F(PasteOnSway, AnImageAndTextTheUserCopiedComeBackByteForByte)
{
    const std::string text = "Skierowanie: RTG klatki piersiowej, ŻÓŁĆ";
    for (std::size_t size : {std::size_t{50 * 1024}, std::size_t{6 * 1024 * 1024}}) {
        SCOPED_TRACE(size);
        std::string image = "\x89PNG\r\n\x1a\n";
        // The top byte of a 32-bit generator that wraps on overflow. Seeding it with the size
        // makes each image the same on every run, and adding one byte at a time stops exactly at
        // that size.
        for (std::uint32_t seed = static_cast<std::uint32_t>(size); image.size() < size;) {
            seed = seed * 1664525u + 1013904223u;
            image.push_back(static_cast<char>(seed >> 24));
        }
        ASSERT_TRUE(fixture->offer({{"image/png", image}, {"text/plain;charset=utf-8", text}}));
        ASSERT_TRUE(fixture->clear());

        ASSERT_TRUE(paste("wklejony opis").ok());
        EXPECT_TRUE(fixture->wait_for_text("wklejony opis", 5s)) << "the field holds " << fixture->text().value_or("?");
        // Must come before the type list is read, or the list could still describe the paste's own
        // offer.
        EXPECT_TRUE(clipboard_becomes(text, 5s));
        // Exactly the two types the user's program offered, nothing added, nothing lost.
        auto types = run_program({"wl-paste", "--list-types"});
        ASSERT_TRUE(types);
        std::istringstream lines(*types);
        // Splits on whitespace into a set, so the order in which the types are listed does not
        // matter.
        std::set<std::string> offered{std::istream_iterator<std::string>(lines), {}};
        EXPECT_EQ(offered, (std::set<std::string>{"image/png", "text/plain;charset=utf-8"}));
        auto png = paste_as("image/png");
        ASSERT_TRUE(png);
        EXPECT_EQ(png->size(), image.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary.
        EXPECT_TRUE(*png == image);
    }
}

TEST_F(PasteOnSway, OurOwnWindowWithTheFocusIsNoTarget)
{
    GtkWindow* ours = make_panel();
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(ours); }, 5s));
    auto foreground = desktop->foreground_window();
    ASSERT_TRUE(foreground);
    // For a window of this process the id is the address of its GtkWindow.
    EXPECT_EQ(foreground->id, reinterpret_cast<std::uintptr_t>(ours));
    EXPECT_EQ(desktop->window_process_id(*foreground), desktop->current_process_id());

    EXPECT_EQ(paste("nie powinno trafic nigdzie"), commands::CommandReply::failed("BRAK_CELU"));
    // Gives a paste sent by mistake time to show up in the field or on the clipboard.
    pump(400ms);
    EXPECT_EQ(paste_as("text/plain;charset=utf-8"), kEarlier);
    // A fixture that does not answer gives nullopt, which is not equal to "", so silence fails
    // here too.
    EXPECT_EQ(fixture->text(), "");
}

TEST_F(PasteOnSway, ACopyMadeSoonAfterAPasteSurvives)
{
    ASSERT_TRUE(paste("wklejony tekst").ok());
    ASSERT_TRUE(fixture->wait_for_text("wklejony tekst", 3s));
    ASSERT_TRUE(fixture->copy("skopiowane przez lekarza"));
    // Long enough for a delayed write-back of the earlier text to come due; it must not replace
    // the newer copy.
    pump(600ms);
    EXPECT_EQ(paste_as("text/plain;charset=utf-8"), "skopiowane przez lekarza");
}

TEST_F(PasteOnSway, AClipboardOwnerThatNeverAnswersCostsOnlyTheDeadline)
{
    ASSERT_TRUE(fixture->hang_clipboard());
    auto start = Clock::now();
    EXPECT_TRUE(paste("mimo zawieszonego schowka").ok());
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(fixture->wait_for_text("mimo zawieszonego schowka", 3s));
    // Nothing could be saved, so nothing is written back: the pasted text stays.
    pump(500ms);
    EXPECT_EQ(paste_as("text/plain;charset=utf-8"), "mimo zawieszonego schowka");
}

}  // namespace
}  // namespace orvella::waylandtest
