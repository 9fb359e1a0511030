// Paste into the foreground program: order and timing of the platform calls, failure texts,
// the targets that cannot take our keys, and the guarded write-back of the user's clipboard.
#include <gtest/gtest.h>

#include <algorithm>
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

using platform::ClipboardItem;

// Every clipboard write in order: a text write as its text, a write-back as the text it put
// back (or "<formats>" when it held no text).
std::vector<std::string> clipboard_writes(const fakes::FakeDesktop& desktop)
{
    std::vector<std::string> texts;
    for (const auto& call : desktop.calls()) {
        if (call.op == DesktopOp::WriteClipboard)
            texts.push_back(call.text);
        if (call.op != DesktopOp::WriteSnapshot)
            continue;
        auto text = std::find_if(call.items.begin(), call.items.end(),
                                 [](const ClipboardItem& item) { return item.format == "text"; });
        // An empty text item yields "", which stays distinct from the mark for a write-back
        // without text.
        texts.push_back(text != call.items.end() ? text->bytes : "<formats>");
    }
    return texts;
}

TEST(Paste, WritesWaitsThenSendsCtrlVAsOneBatch)
{
    Harness h;
    Outcome outcome = h.paste("Pacjent zgłasza ból głowy 🙂");
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_TRUE(outcome.reply().ok());

    // The target is settled first: its window, its process compared with our own, its program name
    // and whether it takes input. The clipboard has to be read before it is written, since the
    // write replaces what must come back later. The write-back is scheduled last, once the keys
    // are out.
    EXPECT_EQ(h.desktop.ops(),
              (std::vector{DesktopOp::ForegroundWindow, DesktopOp::WindowProcessId, DesktopOp::CurrentProcessId,
                           DesktopOp::WindowProgramName, DesktopOp::WindowRefusesInput, DesktopOp::ReadClipboard,
                           DesktopOp::WriteClipboard, DesktopOp::Sleep, DesktopOp::SendKeys, DesktopOp::RunAfter}));
    auto write = h.desktop.calls_of(DesktopOp::WriteClipboard).at(0);
    EXPECT_EQ(write.text, "Pacjent zgłasza ból głowy 🙂");
    EXPECT_EQ(write.privacy, ClipboardPrivacy::Private);
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::WindowProcessId).at(0).window, kTarget);

    auto keys = h.desktop.calls_of(DesktopOp::SendKeys).at(0);
    // Measured on the fake clock, so the gap is exactly the Sleep between the write and the keys.
    EXPECT_EQ(keys.at - write.at, 50ms);
    // Control goes down first and comes up last, so V is pressed and let go while Control is held.
    EXPECT_EQ(keys.keys, (std::vector<platform::KeyRecord>{
                             {platform::VirtualKey::Control, platform::KeyAction::Down},
                             {platform::VirtualKey::V, platform::KeyAction::Down},
                             {platform::VirtualKey::V, platform::KeyAction::Up},
                             {platform::VirtualKey::Control, platform::KeyAction::Up},
                         }));
    // The pasted text is still there when the call returns; the write-back waits for its timer.
    EXPECT_EQ(h.desktop.clipboard_text(), "Pacjent zgłasza ból głowy 🙂");
}

TEST(Paste, EmptyTextIsPastedToo)
{
    Harness h;
    Outcome outcome = h.paste("");
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_TRUE(outcome.reply().ok());
    // A list with one empty string, not an empty list: the write did take place.
    EXPECT_EQ(clipboard_writes(h.desktop), std::vector<std::string>{""});
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::SendKeys).size(), 1u);
}

// The failures stop at two depths. Without a target the clipboard is not touched; when the write
// is refused, the clipboard has been read and one write tried, but nothing after that may happen.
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
        // No text was placed, so there is nothing to put back and no timer may be set.
        EXPECT_TRUE(h.desktop.calls_of(DesktopOp::RunAfter).empty());
        // Limited to the rows without a target, because the rows with a refused write do reach the
        // clipboard.
        if (c.reply == "BRAK_CELU") {
            EXPECT_TRUE(h.desktop.calls_of(DesktopOp::ReadClipboard).empty());
            EXPECT_TRUE(h.desktop.calls_of(DesktopOp::WriteClipboard).empty());
        }
        h.desktop.advance(1s);
        EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
        // None without a target, otherwise a single attempt: a refused write is not repeated.
        EXPECT_LE(h.desktop.calls_of(DesktopOp::WriteClipboard).size(), 1u);
        EXPECT_TRUE(h.desktop.calls_of(DesktopOp::WriteSnapshot).empty());
    }
}

TEST(ClipboardRestoreAfterPaste, EarlierTextComesBackAfter300ms)
{
    Harness h;
    ASSERT_TRUE(h.paste("pasted").reply().ok());
    auto keys_at = h.desktop.calls_of(DesktopOp::SendKeys).at(0).at;

    // One step to just before the limit and one onto it pin the moment exactly. The 300 ms run
    // from the keys, not from the clipboard write 50 ms earlier, so the text stays 350 ms in
    // total.
    h.desktop.advance(299ms);
    EXPECT_EQ(h.desktop.clipboard_text(), "pasted");
    h.desktop.advance(1ms);
    EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");

    EXPECT_EQ(clipboard_writes(h.desktop), (std::vector<std::string>{"pasted", "earlier text"}));
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::WriteSnapshot).at(0).at - keys_at, 300ms);
}

TEST(ClipboardRestoreAfterPaste, EveryFormatTheClipboardHeldComesBack)
{
    // The length is explicit because the bytes hold a NUL: eight bytes come before it, then the
    // NUL and one more make 10. Without the length the string would stop after eight.
    const std::vector<ClipboardItem> image = {{"image/png", std::string("\x89PNG\r\n\x1a\n\0\1", 10)}};
    const std::vector<ClipboardItem> rich = {{"text", "Jan Kowalski"},
                                             {"text/html", "<b>Jan</b> Kowalski"},
                                             {"image/png", std::string(4096, '\x7f')},
                                             {"text/uri-list", "file:///home/lekarz/wynik.pdf\r\n"}};
    struct Case {
        const char* what;
        std::vector<ClipboardItem> before;
    };
    // An empty text item and no items at all are different states, and each must come back as it
    // was.
    const Case cases[] = {
        {"empty text", {{"text", ""}}},
        {"an image and no text", image},
        {"text, rich text, an image and a file list", rich},
        {"nothing at all: emptied again", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.desktop.copy_formats_by_another_program(c.before);
        ASSERT_TRUE(h.paste("pasted").reply().ok());
        EXPECT_EQ(h.desktop.clipboard_text(), "pasted");
        h.desktop.advance(1s);
        // Compares whole lists, so the order of the formats counts as well as their bytes.
        EXPECT_EQ(h.desktop.clipboard_items(), c.before);
    }
}

TEST(ClipboardRestoreAfterPaste, AnUnreadableClipboardIsNotTouchedAfterThePaste)
{
    Harness h;
    // A failed read is not the same as an empty clipboard. Treated as empty, it would make the
    // write-back wipe the clipboard; instead no write-back is scheduled.
    h.desktop.fail(DesktopOp::ReadClipboard);
    ASSERT_TRUE(h.paste("pasted").reply().ok());
    h.desktop.advance(1s);
    EXPECT_EQ(h.desktop.clipboard_text(), "pasted");
    EXPECT_TRUE(h.desktop.calls_of(DesktopOp::RunAfter).empty());
}

TEST(ClipboardRestoreAfterPaste, FormatsAboveTheBoundAreLeftOutAndSaidSo)
{
    Harness h;
    // The bitmap takes up the whole bound by itself, so with the 12 bytes of text counted first
    // the total would be 12 bytes too large.
    const std::string huge(kClipboardSnapshotBound, 'x');
    h.desktop.copy_formats_by_another_program({{"image/bmp", huge}, {"text", "Jan Kowalski"}});
    ASSERT_TRUE(h.paste("pasted").reply().ok());
    h.desktop.advance(1s);
    // The text comes first whatever the owner's order, and the bitmap no longer fits beside it.
    EXPECT_EQ(h.desktop.clipboard_items(), (std::vector<ClipboardItem>{{"text", "Jan Kowalski"}}));
    // The paste still reports success; the dropped format is named in the log.
    EXPECT_NE(h.log.text().find("left out: image/bmp"), std::string::npos) << h.log.text();
}

TEST(ClipboardRestoreAfterPaste, ACopyMadeInBetweenIsKept)
{
    Harness h;
    ASSERT_TRUE(h.paste("pasted").reply().ok());
    h.desktop.advance(100ms);
    // The timer set by the paste is still pending here. When it fires it must find that the
    // clipboard no longer holds the pasted text and leave it alone, or the user's copy would be
    // lost.
    h.desktop.copy_by_another_program("copied by the user");
    h.desktop.advance(1s);
    EXPECT_EQ(h.desktop.clipboard_text(), "copied by the user");
    EXPECT_EQ(clipboard_writes(h.desktop), std::vector<std::string>{"pasted"});
}

TEST(ClipboardRestoreAfterPaste, ABurstOfPastesEndsWithTheTextFromBeforeTheFirst)
{
    Harness h;
    // From the second round on, the clipboard holds the text of the paste before. Taking that for
    // the user's content would bring back the wrong text at the end.
    for (int i = 0; i < 5; ++i) {
        std::string text = "paste " + std::to_string(i);
        ASSERT_TRUE(h.paste(text).reply().ok());
        // Each Ctrl+V went out while the clipboard held this paste's text.
        EXPECT_EQ(h.desktop.clipboard_text(), text);
        // With the 50 ms wait inside the next paste, the keys go out 100 ms apart, too soon for a
        // 300 ms write-back to come in between.
        h.desktop.advance(50ms);
    }
    h.desktop.advance(1s);
    EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
    // The first paste takes the snapshot and the four after it reuse it.
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::ReadClipboard).size(), 1u);
    EXPECT_EQ(clipboard_writes(h.desktop).back(), "earlier text");
    // Five pasted texts and one write-back.
    EXPECT_EQ(clipboard_writes(h.desktop).size(), 6u);
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::WriteSnapshot).size(), 1u);
}

TEST(ClipboardRestoreAfterPaste, TheWriteBackWaitsForTheNewestPaste)
{
    Harness h;
    ASSERT_TRUE(h.paste("first").reply().ok());
    // Counted from the first keys, the second paste writes at 200 ms and sends its keys at 250, so
    // the write-back is due at 550. The first timer fires at 300 and must leave "second" in place.
    h.desktop.advance(200ms);
    ASSERT_TRUE(h.paste("second").reply().ok());
    auto second_keys_at = h.desktop.calls_of(DesktopOp::SendKeys).at(1).at;
    // The first paste's timer has fired by now; the target may not have read "second" yet.
    h.desktop.advance(299ms);
    EXPECT_EQ(h.desktop.clipboard_text(), "second");
    h.desktop.advance(1ms);
    EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
    EXPECT_EQ(h.desktop.calls_of(DesktopOp::WriteSnapshot).at(0).at - second_keys_at, 300ms);
}

TEST(ClipboardRestoreAfterPaste, BurstRestoresTheUsersCopyMadeBetweenPastes)
{
    Harness h;
    ASSERT_TRUE(h.paste("first").reply().ok());
    h.desktop.advance(100ms);
    h.desktop.copy_by_another_program("copied in between");
    // A write-back is pending, but its snapshot is out of date: the clipboard no longer holds
    // "first". This paste has to read again, where a plain burst would keep the first snapshot;
    // otherwise "earlier text" would replace the user's copy.
    ASSERT_TRUE(h.paste("second").reply().ok());
    h.desktop.advance(1s);
    EXPECT_EQ(h.desktop.clipboard_text(), "copied in between");
}

TEST(ClipboardRestoreAfterPaste, AFailedWriteDuringAPendingRestoreKeepsIt)
{
    Harness h;
    ASSERT_TRUE(h.paste("first").reply().ok());
    // The refused write leaves "first" on the clipboard with its write-back still pending. The
    // failed paste may neither cancel that nor replace the saved content.
    h.desktop.fail_clipboard_write(platform::ClipboardFailure::HeldByAnotherParty);
    EXPECT_FALSE(h.paste("second").reply().ok());
    // Lifts the failure before the timer is due, so the write-back meets a working clipboard.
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
        // The timer task stays queued in the desktop in both cases. After reset() it outlives the
        // dispatcher, so when it runs it must not use what the destructor released.
        if (by_destructor)
            h.dispatcher.reset();
        else
            h.dispatcher->flush();
        // Just 100 ms have passed since the paste, so this is not the timer's work.
        EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
        // The timer that fires later finds nothing left to do.
        h.desktop.advance(1s);
        // Two writes in total: the late timer did not put the text back a second time.
        EXPECT_EQ(clipboard_writes(h.desktop), (std::vector<std::string>{"pasted", "earlier text"}));
    }
}

// A backend may run the write-back on a thread of its own: here a timer thread runs the due
// tasks on the real clock while the pastes run on this one.
TEST(ClipboardRestoreAfterPaste, WriteBacksOnATimerThreadStillEndWithTheEarlierText)
{
    fakes::FakeDesktop desktop(fakes::FakeDesktop::Clock::Steady);
    // The target is set up by hand here, since without a foreground window paste_text would answer
    // that there is no target.
    desktop.set_window_process(kTarget, kTargetProcess);
    desktop.set_foreground(kTarget);
    desktop.copy_by_another_program("earlier text");
    // Written by this thread and read by the timer thread, hence atomic.
    std::atomic<bool> stop{false};
    {
        // The inner block ends the life of restore before the last checks. It is declared before
        // the thread that runs its tasks, and that thread is joined while restore still exists.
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
        // The timer thread carries out the write-back, so it may be stopped once nothing is
        // pending; stopped earlier, it would leave this loop waiting for good.
        while (restore.pending())
            std::this_thread::sleep_for(5ms);
        stop = true;
        // Needed before the block ends: destroying a std::thread that is still joinable terminates
        // the program.
        timer.join();
    }
    EXPECT_EQ(desktop.clipboard_text(), "earlier text");
    // Timing decides only whether a slow machine restored between more pastes.
    EXPECT_GE(desktop.calls_of(DesktopOp::ReadClipboard).size(), 2u);
}

TEST(ClipboardRestoreAfterPaste, WithoutATimerTheWriteBackWaitsForTheNextPasteOrExit)
{
    Harness h;
    // The system refuses to schedule the write-back. The paste still succeeds, and the saved
    // content is kept until something else triggers the restore.
    h.desktop.fail(DesktopOp::RunAfter);
    ASSERT_TRUE(h.paste("first").reply().ok());
    h.desktop.advance(1s);
    EXPECT_EQ(h.desktop.clipboard_text(), "first");
    // The next paste still knows the user's text, and exit puts it back.
    ASSERT_TRUE(h.paste("second").reply().ok());
    // Destroying the dispatcher does the work the missing timer could not. The saved content is
    // still that from before "first", since the second paste did not take "first" for the user's
    // text.
    h.dispatcher.reset();
    EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
}

TEST(ClipboardRestoreAfterPaste, FlushKeepsTheGuard)
{
    Harness h;
    ASSERT_TRUE(h.paste("pasted").reply().ok());
    h.desktop.copy_by_another_program("copied by the user");
    // flush() skips the wait but not the check that the clipboard still holds the pasted text.
    h.dispatcher->flush();
    EXPECT_EQ(h.desktop.clipboard_text(), "copied by the user");
}


// The digits in it make the text easy to search for in the log, where it must not turn up.
const std::string kPatientText = "Jan Kowalski, PESEL 80010112345";

// Who the target is decides what the paste does: keys, the clipboard, the write-back, the reply.
TEST(PasteTargets, EachKindOfTargetGetsWhatItCanTake)
{
    struct Case {
        const char* what;
        std::function<void(fakes::FakeDesktop&)> arrange;
        std::size_t key_batches;     // send_keys calls
        bool text_written;           // the pasted text reached the clipboard
        std::string end;             // the clipboard's text a second later
        std::string reply;           // "" for success
    };
    // Where keys are refused or only partly taken, the pasted text stays on the clipboard and no
    // write-back follows, so it can still be pasted by hand. The last row counts two batches: the
    // paste, of which two keys were taken, and a second one that releases them.
    const Case cases[] = {
        {"an ordinary program", [](auto&) {}, 1, true, "earlier text", ""},
        {"a program run as administrator", [](auto& d) { d.set_window_refuses_input(kTarget, true); }, 0, true,
         kPatientText, std::string(kTargetRefusesInput)},
        {"a remote-session client that fetched the text",
         [](auto& d) {
             d.set_window_program(kTarget, "MSTSC.EXE");
             // Scheduled before the paste, so the 400 ms include its 50 ms wait: the fetch comes
             // 350 ms after the keys. The write-back must wait for it and still finish within the
             // second that follows.
             d.run_after(400ms, [&d] { d.read_by_another_program(); });
         },
         1, true, "earlier text", ""},
        {"the panel itself", [](auto& d) { d.set_foreground(kPanel); }, 0, false, "earlier text",
         std::string(kNoTarget)},
        {"keys the system did not take", [](auto& d) { d.take_keys(2); }, 2, true, kPatientText,
         std::string(kKeysNotSent)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        c.arrange(h.desktop);
        Outcome outcome = h.paste(kPatientText);
        ASSERT_EQ(outcome.replies.size(), 1u);
        EXPECT_EQ(outcome.reply(), c.reply.empty() ? CommandReply::success() : CommandReply::failed(c.reply));
        EXPECT_EQ(h.desktop.calls_of(DesktopOp::SendKeys).size(), c.key_batches);
        const auto writes = clipboard_writes(h.desktop);
        // The panel row writes nothing, and front() on an empty list is undefined, so emptiness is
        // tested first.
        EXPECT_EQ(!writes.empty() && writes.front() == kPatientText, c.text_written);
        h.desktop.advance(1s);
        EXPECT_EQ(h.desktop.clipboard_text(), c.end);
        // Support learns the outcome and the program, never the text.
        EXPECT_EQ(h.log.text().find("80010112345"), std::string::npos) << h.log.text();
        // Rows that found a target expect "into " even when the keys failed.
        const std::string program = c.reply == kNoTarget ? "no target" : "into ";
        EXPECT_NE(h.log.text().find(program), std::string::npos) << h.log.text();
    }
}

TEST(PasteTargets, KeysLeftDownBySendingOnlyPartAreReleased)
{
    using platform::KeyAction;
    using platform::VirtualKey;
    const std::vector<platform::KeyRecord> none;
    // The argument is how many of the four paste records went out. After one, Control is down;
    // after two, V as well, and they are released in reverse order; after three, V is already up
    // again. With none or all four sent, no key is left held.
    EXPECT_EQ(keys_to_release(0), none);
    EXPECT_EQ(keys_to_release(1), (std::vector<platform::KeyRecord>{{VirtualKey::Control, KeyAction::Up}}));
    EXPECT_EQ(keys_to_release(2), (std::vector<platform::KeyRecord>{{VirtualKey::V, KeyAction::Up},
                                                                    {VirtualKey::Control, KeyAction::Up}}));
    EXPECT_EQ(keys_to_release(3), (std::vector<platform::KeyRecord>{{VirtualKey::Control, KeyAction::Up}}));
    EXPECT_EQ(keys_to_release(4), none);

    Harness h;
    h.desktop.take_keys(1);
    EXPECT_EQ(h.paste("pasted").reply(), CommandReply::failed(std::string(kKeysNotSent)));
    auto batches = h.desktop.calls_of(DesktopOp::SendKeys);
    ASSERT_EQ(batches.size(), 2u);
    // One record was taken, so the second batch must hold the release of Control and nothing else.
    EXPECT_EQ(batches[1].keys, keys_to_release(1));
}

// Case does not matter, but the whole name must match, extension included: mstsc without .exe and
// mstsc.exe.bak are both refused, while xfreerdp and remmina are known without one. An empty name
// counts as an ordinary program.
TEST(PasteTargets, RemoteSessionClientsAreKnownByTheirProgram)
{
    for (std::string_view name : {"mstsc.exe", "Wfica32.exe", "CDViewer.exe", "msrdc.exe", "xfreerdp", "remmina"})
        EXPECT_TRUE(is_remote_session_client(name)) << name;
    for (std::string_view name : {"", "notepad.exe", "mstsc", "gedit", "mstsc.exe.bak", "firefox"})
        EXPECT_FALSE(is_remote_session_client(name)) << name;
}

// A remote-session client fetches the clipboard only when the remote program pastes: the
// write-back waits for that request (and one poll more), or for the bound.
TEST(PasteTargets, TheWriteBackForARemoteClientWaitsForItsRequest)
{
    // The first look comes 300 ms after the keys, and the wait ends after 2000 ms at the latest.
    const PasteTimings timings{300ms, 2000ms};
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> request_at;  // after the keys
        std::chrono::milliseconds restored_by;                 // after the keys
    };
    // The looks come 100 ms apart, starting at 300. A request at 100 is seen at 300 and followed
    // by the write-back at 400; one at 1250 is seen at 1300 and followed at 1400. The extra poll
    // gives the client time to finish fetching.
    const Case cases[] = {
        {"asked before the first look", 100ms, 400ms},
        {"asked late", 1250ms, 1400ms},
        {"never asked: the bound", std::nullopt, 2000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h(timings);
        h.desktop.set_window_program(kTarget, "wfica32.exe");
        ASSERT_TRUE(h.paste("pasted").reply().ok());
        const auto keys_at = h.desktop.calls_of(DesktopOp::SendKeys).at(0).at;
        if (c.request_at)
            h.desktop.run_after(*c.request_at, [&h] { h.desktop.read_by_another_program(); });
        // The expected time is exact and not an upper limit: 1 ms before it the pasted text must
        // still be there.
        h.desktop.advance(c.restored_by - 1ms);
        EXPECT_EQ(h.desktop.clipboard_text(), "pasted");
        h.desktop.advance(1ms);
        EXPECT_EQ(h.desktop.clipboard_text(), "earlier text");
        EXPECT_EQ(h.desktop.calls_of(DesktopOp::WriteSnapshot).at(0).at - keys_at, c.restored_by);
    }
}

TEST(PasteTargets, ACopyWhileARemoteClientIsAwaitedEndsTheWait)
{
    // The bound is set far beyond the 800 ms this test lets pass, so the wait cannot end by
    // running out.
    Harness h(PasteTimings{300ms, 5000ms});
    h.desktop.set_window_program(kTarget, "mstsc.exe");
    ASSERT_TRUE(h.paste("pasted").reply().ok());
    h.desktop.advance(600ms);
    h.desktop.copy_by_another_program("copied by the user");
    h.desktop.advance(200ms);
    // The next look finds a clipboard that is no longer ours, so it gives up and schedules no
    // further look. Checking the text alone would not show a poll still running.
    EXPECT_EQ(h.desktop.scheduled_tasks(), 0u);
    EXPECT_EQ(h.desktop.clipboard_text(), "copied by the user");
}

}  // namespace
}  // namespace orvella::commands::test
