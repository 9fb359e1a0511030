// One panel per user session: what a start decides before any window opens, and how the running
// panel answers a later start (it comes forward and the page is told to leave its pill).
#pragma once

//  Threading: InstanceGuard and the platform's SingleInstance are used on the main thread, which
//  becomes the host's user-interface thread; the platform calls a claim's request callback on
//  that thread too (from the toolkit's loop). Lifetime: both live until the process ends; the
//  platform's claim is held as long as the object lives (and released by the system when the
//  process dies, however it dies).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/web_view_host.h"

namespace orvella::app {

// Sent to the page, payload null, when a later start asks the running panel to come forward.
inline constexpr std::string_view kExpandEvent = "panel://rozwin-z-pigulki";

enum class InstanceRole {
    Primary,    // this process is the session's panel
    Secondary,  // another process is; it has been asked to come forward
};

// The platform's part: a claim on the session (GApplication or a lock file on Linux, a named mutex
// on Windows) and a way to bring the panel's window to the front.
class SingleInstance {
public:
    virtual ~SingleInstance() = default;

    // Claims the session for `identifier`. As the primary, `on_request` runs on the user-interface
    // thread each time a later start asks (possibly before the panel is set up). As the
    // secondary, the primary has been asked already. A failure means neither could be told.
    virtual Result<InstanceRole> claim(std::string_view identifier, std::function<void()> on_request) = 0;

    // Restores the window from a minimize, raises it and gives it the keyboard where the system
    // allows. Called on the user-interface thread.
    virtual void bring_forward(const host::AppHandle& app, std::string_view window_label) = 0;
};

enum class StartDecision { RunPanel, Exit };

// The portable decision around the platform's claim, and the requests a claim brings in.
class InstanceGuard {
public:
    explicit InstanceGuard(std::unique_ptr<SingleInstance> platform) : m_platform(std::move(platform)) {}

    // Before any window: Exit when another panel runs in this session (it has been asked to come
    // forward); RunPanel otherwise, also when the claim failed (a panel must never fail to start
    // for it): then `note` says why, for standard error.
    StartDecision decide(std::string_view identifier, std::string* note = nullptr);

    // In the setup step, once the panel's window and page exist: requests that came in earlier
    // are answered now, later ones as they arrive.
    void panel_ready(const host::AppHandle& app);

private:
    void answer_request();

    std::unique_ptr<SingleInstance> m_platform;
    std::optional<host::AppHandle> m_app;
    bool m_pending = false;
};

// What the panel does for a later start: brings the window forward and sends kExpandEvent.
void come_forward(SingleInstance& platform, const host::AppHandle& app);

}  // namespace orvella::app
