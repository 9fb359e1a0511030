// Paste into the foreground program and the guarded clipboard write-back.
#include "commands/paste.h"

#include <mutex>
#include <utility>

namespace orvella::commands {

using platform::ClipboardPrivacy;

struct ClipboardRestore::State {
    explicit State(platform::Desktop& d) : desktop(d) {}

    platform::Desktop& desktop;
    mutable std::mutex mutex;
    std::optional<Saved> pending;
    // Bumped by every schedule/take-over, so a superseded task recognises itself.
    std::uint64_t generation = 0;
};

ClipboardRestore::ClipboardRestore(platform::Desktop& desktop) : m_state(std::make_shared<State>(desktop)) {}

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
    try {
        m_state->desktop.run_after(kRestoreDelay, [state = m_state, generation] { run_pending(*state, generation); });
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

void ClipboardRestore::run_pending(State& state, std::uint64_t generation)
{
    std::lock_guard lock(state.mutex);
    if (state.generation == generation)
        write_back_locked(state);
}

// Runs with the state's mutex held, so no paste can start between the check and the write.
void ClipboardRestore::write_back_locked(State& state)
{
    if (!state.pending)
        return;
    Saved saved = std::move(*state.pending);
    state.pending.reset();
    ++state.generation;
    // A failed write-back is not reported: the reply went out long ago.
    if (state.desktop.clipboard_unchanged_since(saved.stamp))
        (void)state.desktop.write_clipboard_text(saved.text, ClipboardPrivacy::Private);
}

std::string_view clipboard_failure_text(platform::ClipboardFailure failure)
{
    switch (failure) {
    case platform::ClipboardFailure::HeldByAnotherParty: return kClipboardHeldByAnotherParty;
    case platform::ClipboardFailure::CouldNotPlaceText: return kClipboardCouldNotPlaceText;
    }
    return kClipboardCouldNotPlaceText;
}

Status paste_text(platform::Desktop& desktop, ClipboardRestore& restore, std::string_view text)
{
    auto target = desktop.foreground_window();
    if (!target)
        return fail(std::string(kNoTarget));
    if (desktop.window_process_id(*target) == desktop.current_process_id())
        return fail(std::string(kNoTarget));

    // An earlier paste's write-back still pending means the clipboard holds that paste's text,
    // not the user's: keep the text saved back then.
    std::optional<ClipboardRestore::Saved> taken = restore.take_pending();
    std::optional<std::string> saved;
    if (taken) {
        saved = std::move(taken->text);
    } else if (auto read = desktop.read_clipboard_text(); read.ok()) {
        saved = std::move(read).value();
    }

    auto written = desktop.write_clipboard_text(text, ClipboardPrivacy::Private);
    if (!written.ok()) {
        // The earlier paste's write-back still applies if its text is still there.
        if (taken)
            restore.schedule({std::move(*saved), taken->stamp});
        return fail(std::string(kClipboardFailurePrefix) + std::string(clipboard_failure_text(written.error())));
    }

    desktop.sleep(kKeysDelay);
    desktop.send_keys(kPasteKeys);
    if (saved)
        restore.schedule({std::move(*saved), *written});
    return {};
}

}  // namespace orvella::commands
