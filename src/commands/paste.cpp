// Paste into the foreground program and the guarded write-back of the earlier clipboard.
#include "commands/paste.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

namespace orvella::commands {

using platform::ClipboardPrivacy;
using platform::KeyAction;
using platform::KeyRecord;

struct ClipboardRestore::State {
    State(platform::Desktop& d, Log& l, PasteTimings t) : desktop(d), log(l), timings(t) {}

    platform::Desktop& desktop;
    Log& log;
    const PasteTimings timings;
    mutable std::mutex mutex;
    std::optional<Saved> pending;
    // Bumped by every schedule/take-over, so a superseded task recognises itself.
    std::uint64_t generation = 0;
};

namespace {

std::string describe(const platform::ClipboardSnapshot& content)
{
    std::string text = std::to_string(content.items.size()) + " format(s), " + std::to_string(content.bytes())
                       + " bytes";
    if (!content.left_out.empty()) {
        text += "; left out:";
        for (const std::string& format : content.left_out)
            text += " " + format;
    }
    return text;
}

std::string lowercase(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

}  // namespace

ClipboardRestore::ClipboardRestore(platform::Desktop& desktop, Log& log, PasteTimings timings)
    : m_state(std::make_shared<State>(desktop, log, timings))
{
}

Log& ClipboardRestore::log() { return m_state->log; }

ClipboardRestore::~ClipboardRestore()
{
    try {
        flush();
    } catch (...) {
        // A backend that throws from a clipboard write must not end the process from here.
    }
}

std::optional<ClipboardRestore::Saved> ClipboardRestore::take_pending()
{
    std::lock_guard lock(m_state->mutex);
    if (!m_state->pending)
        return std::nullopt;
    ++m_state->generation;
    Saved saved = std::move(*m_state->pending);
    m_state->pending.reset();
    if (!m_state->desktop.clipboard_unchanged_since(saved.stamp))
        return std::nullopt;
    return saved;
}

void ClipboardRestore::schedule(Saved saved)
{
    std::uint64_t generation;
    {
        std::lock_guard lock(m_state->mutex);
        generation = ++m_state->generation;
        m_state->pending = std::move(saved);
    }
    const std::chrono::milliseconds delay = m_state->timings.restore_delay;
    try {
        m_state->desktop.run_after(delay, [state = m_state, generation, delay] {
            run_pending(state, generation, delay, false);
        });
    } catch (...) {
        // No timer to be had: the write-back stays pending, for the next paste to take over or
        // for flush() at exit.
    }
}

void ClipboardRestore::flush()
{
    std::lock_guard lock(m_state->mutex);
    write_back_locked(*m_state);
}

bool ClipboardRestore::pending() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->pending.has_value();
}

void ClipboardRestore::run_pending(const std::shared_ptr<State>& state, std::uint64_t generation,
                                   std::chrono::milliseconds waited, bool request_seen)
{
    {
        std::lock_guard lock(state->mutex);
        if (state->generation != generation || !state->pending)
            return;
        const Saved& saved = *state->pending;
        const bool done_waiting = !saved.wait_for_request || request_seen
                                  || waited >= state->timings.remote_restore_bound
                                  || !state->desktop.clipboard_unchanged_since(saved.stamp);
        if (done_waiting) {
            write_back_locked(*state);
            return;
        }
        request_seen = state->desktop.clipboard_requested_since(saved.stamp);
    }
    // The client has not fetched the text yet, or has only just: look again one poll later.
    const std::chrono::milliseconds next = waited + kRemotePoll;
    try {
        state->desktop.run_after(kRemotePoll, [state, generation, next, request_seen] {
            run_pending(state, generation, next, request_seen);
        });
    } catch (...) {
        // As in schedule(): left for the next paste or flush().
    }
}

// Runs with the state's mutex held, so no paste can start between the check and the write.
void ClipboardRestore::write_back_locked(State& state)
{
    if (!state.pending)
        return;
    Saved saved = std::move(*state.pending);
    state.pending.reset();
    ++state.generation;
    // A failed write-back is only logged: the reply went out long ago.
    if (!state.desktop.clipboard_unchanged_since(saved.stamp)) {
        state.log.write(LogLevel::Info, "paste", "earlier clipboard not put back: the clipboard changed since");
        return;
    }
    if (state.desktop.write_clipboard(saved.content))
        state.log.write(LogLevel::Info, "paste", "earlier clipboard put back: " + describe(saved.content));
    else
        state.log.write(LogLevel::Warning, "paste", "earlier clipboard could not be put back");
}

std::string_view clipboard_failure_text(platform::ClipboardFailure failure)
{
    switch (failure) {
    case platform::ClipboardFailure::HeldByAnotherParty: return kClipboardHeldByAnotherParty;
    case platform::ClipboardFailure::CouldNotPlaceText: return kClipboardCouldNotPlaceText;
    }
    return kClipboardCouldNotPlaceText;
}

std::vector<KeyRecord> keys_to_release(std::size_t sent)
{
    sent = std::min(sent, kPasteKeys.size());
    std::vector<KeyRecord> releases;
    // Walk back over what went out: a key that went down and not up yet is released.
    for (std::size_t i = sent; i-- > 0;) {
        const KeyRecord& record = kPasteKeys[i];
        if (record.action != KeyAction::Down)
            continue;
        const bool released = std::any_of(kPasteKeys.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                          kPasteKeys.begin() + static_cast<std::ptrdiff_t>(sent),
                                          [&](const KeyRecord& later) {
                                              return later.key == record.key && later.action == KeyAction::Up;
                                          });
        if (!released)
            releases.push_back({record.key, KeyAction::Up});
    }
    return releases;
}

bool is_remote_session_client(std::string_view program_name)
{
    // Windows executables and their Linux counterparts. A wrong "yes" only makes the write-back
    // wait for the request or the bound; a wrong "no" can paste the earlier clipboard.
    static constexpr std::string_view kClients[] = {
        "mstsc.exe",        "msrdc.exe",     "wfica32.exe",    "cdviewer.exe", "vmware-view.exe",
        "vmware-remotemks.exe", "xfreerdp",   "xfreerdp3",      "wlfreerdp",    "rdesktop",
        "remmina",          "wfica",         "vmware-view",    "vmware-remotemks",
    };
    const std::string name = lowercase(program_name);
    return std::find(std::begin(kClients), std::end(kClients), name) != std::end(kClients);
}

namespace {

// The target cannot take our keys: the text stays on the clipboard for the user to paste.
Status leave_text_for_the_user(platform::Desktop& desktop, ClipboardRestore& restore, std::string_view text,
                               const std::string& program)
{
    // A pending write-back would take the text away again.
    (void)restore.take_pending();
    auto written = desktop.write_clipboard_text(text, ClipboardPrivacy::Private);
    if (!written.ok()) {
        restore.log().write(LogLevel::Warning, "paste", "into " + program + ": refuses input; clipboard write failed");
        return fail(std::string(kClipboardFailurePrefix) + std::string(clipboard_failure_text(written.error())));
    }
    restore.log().write(LogLevel::Warning, "paste",
                        "into " + program + ": runs at a higher integrity level; text left on the clipboard, no keys");
    return fail(std::string(kTargetRefusesInput));
}

}  // namespace

Status paste_text(platform::Desktop& desktop, ClipboardRestore& restore, std::string_view text)
{
    Log& log = restore.log();
    auto target = desktop.foreground_window();
    if (!target || desktop.window_process_id(*target) == desktop.current_process_id()) {
        log.write(LogLevel::Info, "paste", "no target: no foreground window, or it is the panel");
        return fail(std::string(kNoTarget));
    }
    std::string program = desktop.window_program_name(*target);
    if (program.empty())
        program = "(unknown program)";
    if (desktop.window_refuses_input(*target))
        return leave_text_for_the_user(desktop, restore, text, program);
    const bool remote = is_remote_session_client(program);

    // An earlier paste's write-back still pending means the clipboard holds that paste's text,
    // not the user's: keep what was saved back then.
    std::optional<ClipboardRestore::Saved> taken = restore.take_pending();
    std::optional<platform::ClipboardSnapshot> saved;
    if (taken) {
        saved = std::move(taken->content);
    } else if (auto read = desktop.read_clipboard(kClipboardSnapshotBound); read.ok()) {
        saved = std::move(read).value();
        if (!saved->left_out.empty())
            log.write(LogLevel::Warning, "paste", "earlier clipboard kept only in part: " + describe(*saved));
    } else {
        log.write(LogLevel::Warning, "paste", "earlier clipboard could not be read; it will not be put back");
    }

    auto written = desktop.write_clipboard_text(text, ClipboardPrivacy::Private);
    if (!written.ok()) {
        // The earlier paste's write-back still applies if its text is still there.
        if (taken)
            restore.schedule({std::move(*saved), taken->stamp, taken->wait_for_request});
        log.write(LogLevel::Warning, "paste",
                  "into " + program + ": clipboard write failed: " + std::string(clipboard_failure_text(written.error())));
        return fail(std::string(kClipboardFailurePrefix) + std::string(clipboard_failure_text(written.error())));
    }

    desktop.sleep(kKeysDelay);
    const std::size_t sent = desktop.send_keys(kPasteKeys);
    if (sent < kPasteKeys.size()) {
        // A modifier left down would turn the user's next keys into shortcuts.
        const std::vector<KeyRecord> releases = keys_to_release(sent);
        if (!releases.empty())
            (void)desktop.send_keys(releases);
        log.write(LogLevel::Warning, "paste",
                  "into " + program + ": the system took " + std::to_string(sent) + " of "
                      + std::to_string(kPasteKeys.size()) + " key records; text left on the clipboard");
        return fail(std::string(kKeysNotSent));
    }
    if (saved)
        restore.schedule({std::move(*saved), *written, remote});
    log.write(LogLevel::Info, "paste",
              "into " + program + ": pasted" + (remote ? " (remote-session client: the write-back waits for its request)" : ""));
    return {};
}

}  // namespace orvella::commands
