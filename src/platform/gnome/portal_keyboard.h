// Keys through the desktop portal's remote-desktop session, for Wayland sessions whose compositor
// lets no client send keys of its own (GNOME).
#pragma once

//  The portal asks the user once per session ("allow remote interaction"). The session is made
//  on the first send and kept; a refused or cancelled prompt, or one that is not answered within
//  the bound, takes no keys, and the next send asks again. A session the user ends later (GNOME's
//  "stop sharing") is dropped when the portal says so, and the next send asks again.
//
//  Waits: every wait runs a private GLib main context of this object's (the bus replies and the
//  portal's Response signals are dispatched there), each with a deadline. Nothing else of the
//  program runs meanwhile: no page call, timer or redraw can slip into the middle of a send.
//
//  Threading: construct, call and destroy on one thread (the GTK main thread in practice); it
//  needs no display. Lifetime: destroying the object closes the session it holds.

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "platform/desktop.h"

namespace orvella::platform::gnome {

struct PortalBounds {
    // A method's reply, and the Response of a step that shows no prompt (CreateSession,
    // SelectDevices). The portal answers those at once; longer means it is stuck.
    std::chrono::milliseconds answer{5000};
    // The Response of Start: the user reads the prompt and decides. Longer than anybody takes to
    // click, short enough that a prompt left unanswered does not hold the paste for long.
    std::chrono::milliseconds prompt{30000};
};

class PortalKeyboard {
public:
    // `bus_address`: the D-Bus address of the session bus; empty takes the session bus the
    // environment names. The connection is opened on first use.
    explicit PortalKeyboard(std::string bus_address = {}, PortalBounds bounds = {});
    ~PortalKeyboard();
    PortalKeyboard(const PortalKeyboard&) = delete;
    PortalKeyboard& operator=(const PortalKeyboard&) = delete;

    // Sends the records in order as keysyms (Control -> Control_L, V -> v). Returns how many the
    // portal took: 0 when there is no portal, no session bus, or the user did not allow the
    // session; fewer than given when the session ended on the way.
    std::size_t send(std::span<const KeyRecord> records);

    // True while a started session is kept.
    bool has_session() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace orvella::platform::gnome
