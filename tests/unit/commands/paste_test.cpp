// Paste into the foreground program: order and timing of the platform calls, failure texts,
// and the guarded write-back of the user's earlier clipboard text.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/paste.h"
#include "unit/commands/support/harness.h"

namespace orvella::commands::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::ClipboardPrivacy;
using fakes::DesktopOp;

std::vector<std::string> clipboard_writes(const fakes::FakeDesktop& desktop)
{
    std::vector<std::string> texts;
    for (const auto& call : desktop.calls_of(DesktopOp::WriteClipboard))
        texts.push_back(call.text);
    return texts;
}

TEST(Paste, WritesWaitsThenSendsCtrlVAsOneBatch)
{
    Harness h;
    Outcome outcome = h.paste("Pacjent zgłasza ból głowy 🙂");
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_TRUE(outcome.reply().ok());

    EXPECT_EQ(h.desktop.ops(),
              (std::vector{DesktopOp::ForegroundWindow, DesktopOp::WindowProcessId, DesktopOp::CurrentProcessId,
                           DesktopOp::ReadClipboard, DesktopOp::WriteClipboard, DesktopOp::Sleep, DesktopOp::SendKeys,
                           DesktopOp::RunAfter}));
    auto write = h.desktop.calls_of(DesktopOp::WriteClipboard).at(0);
    EXPECT_EQ(write.text, "Pacjent zgłasza ból głowy 🙂");
    EXPECT_EQ(write.privacy, ClipboardPrivacy::Private);
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::WindowProcessId).at(0).window, kTarget);

    auto keys = h.desktop.calls_of(DesktopOp::SendKeys).at(0);
    EXPECT_EQ(keys.at - write.at, 50ms);
    EXPECT_EQ(keys.keys, (std::vector<platform::KeyRecord>{
                             {platform::VirtualKey::Control, platform::KeyAction::Down},
                             {platform::VirtualKey::V, platform::KeyAction::Down},
                             {platform::VirtualKey::V, platform::KeyAction::Up},
                             {platform::VirtualKey::Control, platform::KeyAction::Up},
                         }));
    EXPECT_EQ(h.desktop.clipboard_text(), "Pacjent zgłasza ból głowy 🙂");
}

TEST(Paste, EmptyTextIsPastedToo)
{
    Harness h;
    Outcome outcome = h.paste("");
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_TRUE(outcome.reply().ok());
    EXPECT_EQ(clipboard_writes(h.desktop), std::vector<std::string>{""});
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::SendKeys).size(), 1u);
}

TEST(Paste, FailuresReachThePageAndStopBeforeTheKeys)
{
    struct Case {
        const char* what;
        std::function<void(fakes::FakeDesktop&)> arrange;
        std::string reply;
    };
    const Case cases[] = {
        {"no foreground window", [](auto& d) { d.set_foreground(std::nullopt); }, "BRAK_CELU"},
        {"the panel is in the foreground", [](auto& d) { d.set_foreground(kPanel); }, "BRAK_CELU"},
        {"clipboard held by another program",
         [](auto& d) { d.fail_clipboard_write(platform::ClipboardFailure::HeldByAnotherParty); },
         "Schowek: The native clipboard is not accessible due to being held by another party."},
        {"text cannot be placed",
         [](auto& d) { d.fail_clipboard_write(platform::ClipboardFailure::CouldNotPlaceText); },
         "Schowek: Unknown error while interacting with the clipboard: Could not place the specified text to the "
         "clipboard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        c.arrange(h.desktop);
        Outcome outcome = h.paste("tekst");
        ASSERT_EQ(outcome.replies.size(), 1u);
        EXPECT_EQ(outcome.reply(), CommandReply::failed(c.reply));
        EXPECT_TRUE(h.desktop.calls_of(DesktopOp::SendKeys).empty());
        EXPECT_TRUE(h.desktop.calls_of(DesktopOp::RunAfter).empty());
        if (c.reply == "BRAK_CELU") {
            EXPECT_TRUE(h.desktop.calls_of(DesktopOp::ReadClipboard).empty());
            EXPECT_TRUE(h.desktop.calls_of(DesktopOp::WriteClipboard).empty());
        }
        h.desktop.advance(1s);
        EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
        EXPECT_LE(h.desktop.calls_of(DesktopOp::WriteClipboard).size(), 1u);
    }
}

TEST(ClipboardRestoreAfterPaste, EarlierTextComesBackAfter300ms)
{
    Harness h;
    ASSERT_TRUE(h.paste("pasted").reply().ok());
    auto keys_at = h.desktop.calls_of(DesktopOp::SendKeys).at(0).at;

    h.desktop.advance(299ms);
    EXPECT_EQ(h.desktop.clipboard_text(), "pasted");
    h.desktop.advance(1ms);
    EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");

    auto writes = h.desktop.calls_of(DesktopOp::WriteClipboard);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].at - keys_at, 300ms);
    EXPECT_EQ(writes[1].privacy, ClipboardPrivacy::Private);
}

TEST(ClipboardRestoreAfterPaste, WhatTheClipboardHeldBeforeDecidesTheEnd)
{
    struct Case {
        const char* what;
        std::function<void(fakes::FakeDesktop&)> arrange;
        std::optional<std::string> end;
    };
    const Case cases[] = {
        {"empty text is text", [](auto& d) { d.copy_by_another_program(""); }, ""},
        {"an image: nothing to restore", [](auto& d) { d.copy_non_text_by_another_program(); }, "pasted"},
        {"unreadable: nothing to restore", [](auto& d) { d.fail(DesktopOp::ReadClipboard); }, "pasted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        c.arrange(h.desktop);
        ASSERT_TRUE(h.paste("pasted").reply().ok());
        h.desktop.advance(1s);
        EXPECT_EQ(h.desktop.clipboard_text(), c.end);
        EXPECT_EQ(h.desktop.calls_of(DesktopOp::RunAfter).size(), c.end == "pasted" ? 0u : 1u);
    }
}

TEST(ClipboardRestoreAfterPaste, ACopyMadeInBetweenIsKept)
{
    Harness h;
    ASSERT_TRUE(h.paste("pasted").reply().ok());
    h.desktop.advance(100ms);
    h.desktop.copy_by_another_program("copied by the user");
    h.desktop.advance(1s);
    EXPECT_EQ(h.desktop.clipboard_text(), "copied by the user");
    EXPECT_EQ(clipboard_writes(h.desktop), std::vector<std::string>{"pasted"});
}

TEST(ClipboardRestoreAfterPaste, ABurstOfPastesEndsWithTheTextFromBeforeTheFirst)
{
    Harness h;
    for (int i = 0; i < 5; ++i) {
        std::string text = "paste " + std::to_string(i);
        ASSERT_TRUE(h.paste(text).reply().ok());
        // Each Ctrl+V went out while the clipboard held this paste's text.
        EXPECT_EQ(h.desktop.clipboard_text(), text);
        h.desktop.advance(50ms);
    }
    h.desktop.advance(1s);
    EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::ReadClipboard).size(), 1u);
    EXPECT_EQ(clipboard_writes(h.desktop).back(), "earlier text");
    EXPECT_EQ(clipboard_writes(h.desktop).size(), 6u);
}

TEST(ClipboardRestoreAfterPaste, TheWriteBackWaitsForTheNewestPaste)
{
    Harness h;
    ASSERT_TRUE(h.paste("first").reply().ok());
    h.desktop.advance(200ms);
    ASSERT_TRUE(h.paste("second").reply().ok());
    auto second_keys_at = h.desktop.calls_of(DesktopOp::SendKeys).at(1).at;
    // The first paste's timer has fired by now; the target may not have read "second" yet.
    h.desktop.advance(299ms);
    EXPECT_EQ(h.desktop.clipboard_text(), "second");
    h.desktop.advance(1ms);
    EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::WriteClipboard).back().at - second_keys_at, 300ms);
}

TEST(ClipboardRestoreAfterPaste, BurstRestoresTheUsersCopyMadeBetweenPastes)
{
    Harness h;
    ASSERT_TRUE(h.paste("first").reply().ok());
    h.desktop.advance(100ms);
    h.desktop.copy_by_another_program("copied in between");
    ASSERT_TRUE(h.paste("second").reply().ok());
    h.desktop.advance(1s);
    EXPECT_EQ(h.desktop.clipboard_text(), "copied in between");
}

TEST(ClipboardRestoreAfterPaste, AFailedWriteDuringAPendingRestoreKeepsIt)
{
    Harness h;
    ASSERT_TRUE(h.paste("first").reply().ok());
    h.desktop.fail_clipboard_write(platform::ClipboardFailure::HeldByAnotherParty);
    EXPECT_FALSE(h.paste("second").reply().ok());
    h.desktop.succeed(DesktopOp::WriteClipboard);
    h.desktop.advance(1s);
    EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
}

TEST(ClipboardRestoreAfterPaste, APendingRestoreIsCarriedOutAtExit)
{
    for (bool by_destructor : {false, true}) {
        SCOPED_TRACE(by_destructor ? "destructor" : "flush");
        Harness h;
        ASSERT_TRUE(h.paste("pasted").reply().ok());
        h.desktop.advance(100ms);
        if (by_destructor)
            h.dispatcher.reset();
        else
            h.dispatcher->flush();
        EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
        // The timer that fires later finds nothing left to do.
        h.desktop.advance(1s);
        EXPECT_EQ(clipboard_writes(h.desktop), (std::vector<std::string>{"pasted", "earlier text"}));
    }
}

// A backend may run the write-back on a thread of its own: here a timer thread runs the due
// tasks on the real clock while the pastes run on this one.
TEST(ClipboardRestoreAfterPaste, WriteBacksOnATimerThreadStillEndWithTheEarlierText)
{
    fakes::FakeDesktop desktop(fakes::FakeDesktop::Clock::Steady);
    desktop.set_window_process(kTarget, kTargetProcess);
    desktop.set_foreground(kTarget);
    desktop.copy_by_another_program("earlier text");
    std::atomic<bool> stop{false};
    {
        ClipboardRestore restore(desktop);
        std::thread timer([&] {
            while (!stop) {
                desktop.run_due_tasks();
                std::this_thread::sleep_for(1ms);
            }
        });
        for (int i = 0; i < 5; ++i) {
            std::string text = "paste " + std::to_string(i);
            EXPECT_TRUE(paste_text(desktop, restore, text).ok());
            EXPECT_EQ(desktop.clipboard_text(), text);
            std::this_thread::sleep_for(30ms);
            if (i == 2) {
                // One gap long enough for the write-back, after which the next paste reads again.
                while (restore.pending())
                    std::this_thread::sleep_for(5ms);
                EXPECT_EQ(desktop.clipboard_text(), "earlier text");
            }
        }
        while (restore.pending())
            std::this_thread::sleep_for(5ms);
        stop = true;
        timer.join();
    }
    EXPECT_EQ(desktop.clipboard_text(), "earlier text");
    // Timing decides only whether a slow machine restored between more pastes.
    EXPECT_GE(desktop.calls_of(DesktopOp::ReadClipboard).size(), 2u);
}

TEST(ClipboardRestoreAfterPaste, WithoutATimerTheWriteBackWaitsForTheNextPasteOrExit)
{
    Harness h;
    h.desktop.fail(DesktopOp::RunAfter);
    ASSERT_TRUE(h.paste("first").reply().ok());
    h.desktop.advance(1s);
    EXPECT_EQ(h.desktop.clipboard_text(), "first");
    // The next paste still knows the user's text, and exit puts it back.
    ASSERT_TRUE(h.paste("second").reply().ok());
    h.dispatcher.reset();
    EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
}

TEST(ClipboardRestoreAfterPaste, FlushKeepsTheGuard)
{
    Harness h;
    ASSERT_TRUE(h.paste("pasted").reply().ok());
    h.desktop.copy_by_another_program("copied by the user");
    h.dispatcher->flush();
    EXPECT_EQ(h.desktop.clipboard_text(), "copied by the user");
}

}  // namespace
}  // namespace orvella::commands::test
