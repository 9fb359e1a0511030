// Paste into another program on a real X server: the command dispatcher over the X11 layer,
// with the text-field fixture holding the foreground.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/log.h"
#include "support/x11_test.h"

namespace orvella::x11test {
namespace {

ORVELLA_X11_SESSION(SessionOptions{});

using Clock = std::chrono::steady_clock;
constexpr const char* kEarlier = "tekst sprzed wklejenia";

class PasteOnX11 : public X11Test {
protected:
    void SetUp() override
    {
        X11Test::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(fixture->copy(kEarlier));
        ASSERT_EQ(fixture->clipboard(), kEarlier);
    }

    bool clipboard_becomes(const std::string& expected, std::chrono::milliseconds timeout)
    {
        return pump_until([&] { return fixture->clipboard() == expected; }, timeout);
    }
};

std::string megabyte_text()
{
    std::string text;
    std::string line = "Wiersz zaświadczenia lekarskiego: ŻÓŁĆ gęślą jaźń, 0123456789 🙂\n";
    while (text.size() < 1024 * 1024)
        text += line;
    return text;
}

TEST_F(PasteOnX11, TextArrivesInTheForegroundProgramAndTheEarlierTextReturns)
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
        ASSERT_TRUE(fixture->clear());
        auto start = Clock::now();
        EXPECT_TRUE(paste(c.text).ok());
        auto replied = Clock::now();
        EXPECT_TRUE(fixture->wait_for_text(c.text, 10s)) << "the field holds " << fixture->text().value_or("?").size()
                                                         << " bytes";
        // The write-back waits for the target to have read the text, then restores.
        EXPECT_TRUE(clipboard_becomes(kEarlier, 3s));
        auto restored = Clock::now();
        EXPECT_GE(restored - replied, 250ms);
        EXPECT_GE(replied - start, 50ms);
    }
}

TEST_F(PasteOnX11, AnImageAndTextTheUserCopiedComeBackByteForByte)
{
    dispatcher = std::make_unique<commands::CommandDispatcher>(*desktop, null_log(),
                                                               commands::PasteTimings{100ms, 1000ms});
    const std::string text = "Skierowanie: RTG klatki piersiowej, ŻÓŁĆ";
    // The large image goes both ways in increments, the small one in one piece.
    for (std::size_t size : {std::size_t{50 * 1024}, std::size_t{6 * 1024 * 1024}}) {
        SCOPED_TRACE(size);
        std::string image = "\x89PNG\r\n\x1a\n";
        for (std::uint32_t seed = static_cast<std::uint32_t>(size); image.size() < size;) {
            seed = seed * 1664525u + 1013904223u;
            image.push_back(static_cast<char>(seed >> 24));
        }
        ASSERT_TRUE(fixture->offer({{"image/png", image}, {"UTF8_STRING", text}}));
        ASSERT_TRUE(fixture->clear());

        ASSERT_TRUE(paste("wklejony opis").ok());
        EXPECT_TRUE(fixture->wait_for_text("wklejony opis", 5s));
        EXPECT_TRUE(clipboard_becomes(text, 5s));
        auto png = fixture->clipboard_data("image/png");
        ASSERT_TRUE(png);
        EXPECT_EQ(png->type, "image/png");
        EXPECT_EQ(png->bytes.size(), image.size());
        EXPECT_TRUE(png->bytes == image);
        EXPECT_EQ(fixture->clipboard_data("UTF8_STRING"), (TextFixture::TargetData{"UTF8_STRING", text}));
    }
}

TEST_F(PasteOnX11, OurOwnWindowInTheForegroundIsNoTarget)
{
    unsigned long panel_window = make_panel();
    desktop->bring_to_foreground({panel_window});
    ASSERT_TRUE(pump_until([&] { return active_is(panel_window); }, 5s));

    EXPECT_EQ(paste("nie powinno trafic nigdzie"), commands::CommandReply::failed("BRAK_CELU"));
    pump(400ms);
    EXPECT_EQ(fixture->clipboard(), kEarlier);
    EXPECT_EQ(fixture->text(), "");
}

TEST_F(PasteOnX11, ACopyMadeSoonAfterAPasteSurvives)
{
    ASSERT_TRUE(paste("wklejony tekst").ok());
    ASSERT_TRUE(fixture->wait_for_text("wklejony tekst", 3s));
    ASSERT_TRUE(fixture->copy("skopiowane przez lekarza"));
    pump(600ms);
    EXPECT_EQ(fixture->clipboard(), "skopiowane przez lekarza");
}

TEST_F(PasteOnX11, ABurstOfPastesLeavesTheOriginalText)
{
    std::string all;
    for (int i = 1; i <= 5; ++i) {
        std::string text = "czesc " + std::to_string(i) + ";";
        all += text;
        ASSERT_TRUE(paste(text).ok());
        pump(50ms);
    }
    EXPECT_TRUE(fixture->wait_for_text(all, 3s)) << fixture->text().value_or("?");
    EXPECT_TRUE(clipboard_becomes(kEarlier, 3s));
    pump(400ms);  // nothing scheduled later may overwrite it again
    EXPECT_EQ(fixture->clipboard(), kEarlier);
}

TEST_F(PasteOnX11, AClipboardOwnerThatNeverAnswersCostsOnlyTheDeadline)
{
    ASSERT_TRUE(fixture->hang_clipboard());
    auto start = Clock::now();
    EXPECT_TRUE(paste("mimo zawieszonego schowka").ok());
    auto took = Clock::now() - start;
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(fixture->wait_for_text("mimo zawieszonego schowka", 3s));
    // Nothing could be saved, so nothing is written back: the pasted text stays.
    pump(500ms);
    EXPECT_EQ(fixture->clipboard(), "mimo zawieszonego schowka");
}

TEST_F(PasteOnX11, APendingWriteBackIsCarriedOutByFlush)
{
    // No main-loop turn between the paste and the flush: the write-back timer cannot have run.
    ASSERT_TRUE(paste("przed wyjsciem").ok());
    commands().flush();
    auto now = desktop->read_clipboard_text();
    ASSERT_TRUE(now.ok()) << now.error();
    EXPECT_EQ(*now, kEarlier);
    pump(400ms);  // the timer that was pending must not undo anything
    EXPECT_EQ(fixture->clipboard(), kEarlier);
}

}  // namespace
}  // namespace orvella::x11test
