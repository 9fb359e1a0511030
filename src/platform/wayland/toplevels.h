// Other programs' windows as the compositor lists them: KDE's plasma window management (with
// process ids) and wlroots' foreign-toplevel management (without).
#pragma once

//  Both follow the compositor's events on the private connection; what they know is as fresh as
//  the last round trip. Threading: the GTK main thread only. Lifetime: within the Connection's.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/wayland/connection.h"

struct org_kde_plasma_window;
struct zwlr_foreign_toplevel_handle_v1;

namespace orvella::platform::wayland {

struct ListedWindow {
    std::uint64_t id = 0;
    std::uint32_t pid = 0;  // 0: the compositor does not tell
    bool active = false;
};

class WindowList {
public:
    WindowList();
    virtual ~WindowList();
    WindowList(const WindowList&) = delete;
    WindowList& operator=(const WindowList&) = delete;
    // The window that has the focus, if the compositor has told of one.
    std::optional<ListedWindow> active() const;
    std::optional<ListedWindow> find(std::uint64_t id) const;
    virtual void activate(std::uint64_t id) = 0;

protected:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> m_entries;
};

// KWin's list: each window's state flags and pid. Null without the global.
std::unique_ptr<WindowList> make_plasma_window_list(Connection& connection);
// The wlroots list: each toplevel's activated state. Null without the global.
std::unique_ptr<WindowList> make_foreign_toplevel_list(Connection& connection);

}  // namespace orvella::platform::wayland
