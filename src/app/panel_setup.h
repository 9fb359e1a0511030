// Panel setup: the setup step, the application-handle slot, the collapse event and the
// microphone rule, in portable form. Each platform brings its hooks (app/gtk, app/win32).
#pragma once

//  Threading: everything here runs on the host's user-interface thread; AppHandleSlot may be
//  read from any thread. Lifetime: the slot and what setup_panel installs last until the
//  process ends; nothing is ever removed.

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/web_view_host.h"

namespace orvella::app {

inline constexpr std::string_view kCollapseEvent = "panel://zwin-do-pigulki";

// A set-once cell holding a copy of the host's application handle.
class AppHandleSlot {
public:
    AppHandleSlot() = default;
    ~AppHandleSlot();
    AppHandleSlot(const AppHandleSlot&) = delete;
    AppHandleSlot& operator=(const AppHandleSlot&) = delete;

    // The one the program uses.
    static AppHandleSlot& process();

    // False (and the copy is discarded) when the slot is already filled.
    bool store(const host::AppHandle& handle);
    // Never blocks: empty, or the complete handle.
    const host::AppHandle* get() const { return m_handle.load(std::memory_order_acquire); }

private:
    // The process slot is never destroyed, so its handle lives until the process ends.
    std::atomic<const host::AppHandle*> m_handle{nullptr};
};

// Sends "panel://zwin-do-pigulki" with payload null to every listener; nothing when the slot
// is empty; the host's failure is discarded.
void emit_collapse_to_pill(const AppHandleSlot& slot);
void emit_collapse_to_pill();

// The microphone rule: allowed without a prompt only while the panel's page, classified as
// the host classifies callers, is admitted by the policy for the panel window.
bool microphone_admitted(const host::AppHandle& app, const std::optional<std::string>& page_address);
// The same rule where the engine also names the top document: both the requesting document and
// the top document must be admitted (an admitted frame inside a foreign page gets nothing).
bool microphone_admitted(const host::AppHandle& app, const std::optional<std::string>& page_address,
                         const std::optional<std::string>& top_address);

// What setup_panel installs on the toolkit's web view and window; each platform brings its own
// (app/gtk, app/win32). Each hook leaves out what it cannot install, silently; an empty one is
// skipped.
struct PanelHooks {
    // Admits the panel page's microphone requests by microphone_admitted().
    std::function<void(const host::AppHandle& app, std::string_view webview_label)> install_microphone_rule;
    // Turns every minimize of the window into emit_collapse_to_pill().
    std::function<void(const host::AppHandle& app, std::string_view window_label)> install_minimize_interception;
};

// The setup step; always succeeds. `slot` is the process slot in the program.
Status setup_panel(host::AppHandle& app, const PanelHooks& hooks, AppHandleSlot& slot);
Status setup_panel(host::AppHandle& app, const PanelHooks& hooks);

}  // namespace orvella::app
