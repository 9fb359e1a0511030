// The session's one-panel claim where no session bus runs: a lock file that the kernel releases
// when its process dies (a crash leaves nothing behind), and a unix-domain socket beside it
// through which a later start asks the holder to come forward. Plain POSIX, no toolkit.
#pragma once

//  Threading: one thread at a time. Lifetime: the lock is held until the object is destroyed or
//  the process ends; its descriptors are close-on-exec, so no child process (the engine's web
//  processes) keeps it alive after the panel has gone.

#include <chrono>
#include <string>
#include <string_view>

#include "app/single_instance.h"
#include "base/result.h"

namespace orvella::app::gtk {

class SessionLock {
public:
    // $XDG_RUNTIME_DIR; without it a folder of the user's own (mode 0700) under $TMPDIR or /tmp,
    // named after the identifier and the user id. Fails when that folder is not safely ours.
    static Result<std::string> folder(std::string_view identifier);

    // Takes the lock in `folder` and listens (Primary), or asks the holder to come forward
    // (Secondary). A holder that has the lock but no socket yet (it is starting) is waited for
    // up to `patience`; one that dies meanwhile is replaced by this start.
    static Result<SessionLock> claim(const std::string& folder, std::string_view identifier,
                                     std::chrono::milliseconds patience = std::chrono::seconds(5));

    SessionLock(SessionLock&& other) noexcept;
    SessionLock& operator=(SessionLock&& other) noexcept;
    SessionLock(const SessionLock&) = delete;
    SessionLock& operator=(const SessionLock&) = delete;
    ~SessionLock();

    InstanceRole role() const { return m_role; }
    // The primary's listening socket (non-blocking); -1 for the secondary.
    int listener() const { return m_listener; }
    // Accepts the requests waiting on the socket; how many there were.
    int accept_requests();

private:
    SessionLock() = default;
    void release() noexcept;

    InstanceRole m_role = InstanceRole::Secondary;
    int m_lock = -1;
    int m_listener = -1;
};

}  // namespace orvella::app::gtk
