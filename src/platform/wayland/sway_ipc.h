// sway's IPC (the i3-compatible socket named by SWAYSOCK): the focused window and its process.
#pragma once

//  Each call opens the socket, asks, and closes it again, with a deadline on every step.
//  Threading: any thread; nothing is shared.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvella::platform::wayland::sway {

struct Window {
    std::uint64_t id = 0;  // sway's container id
    std::uint32_t pid = 0;
};

// The window that has the keyboard focus in sway's tree; none when a workspace (no window) has
// it or sway does not answer.
std::optional<Window> focused_window(const std::string& socket);
// The process of the container with that id; 0 when there is none or sway does not answer.
std::uint32_t window_pid(const std::string& socket, std::uint64_t id);
// Gives the container the focus. False when sway refused or did not answer.
bool focus_window(const std::string& socket, std::uint64_t id);

// The focused window in a GET_TREE reply (exposed for tests of the parse).
std::optional<Window> focused_in_tree(std::string_view tree_json);

}  // namespace orvella::platform::wayland::sway
