// Reads another client's CLIPBOARD (its text, its targets, any target's data) over a private X
// connection, with a deadline.
#pragma once

//  Why a connection of its own: waiting for the owner's answer on GDK's connection would mean
//  iterating the main loop inside a page call, which lets other page calls and timers run in
//  the middle of it. Here we block on our own socket instead, for at most the deadline per
//  answer (an incremental transfer gives each of its chunks the deadline afresh), and
//  nothing else of the program runs meanwhile. A late answer cannot be mistaken for the next
//  one: after a timeout the requestor window is destroyed and a fresh one is made.
//
//  Owners inside this process must not be asked through here (they answer only when our main
//  loop runs); the caller checks `owner()` first.
//  Threading: one thread at a time (the GTK main thread in practice).

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

typedef struct _XDisplay Display;

namespace orvella::platform::x11 {

class SelectionReader {
public:
    // `display_name` as XOpenDisplay takes it; the connection opens on first use.
    explicit SelectionReader(std::string display_name);
    ~SelectionReader();
    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    // The current owner window of CLIPBOARD, 0 for none (or when no connection can be had).
    std::uint64_t owner();

    // The owner's text as UTF-8 (UTF8_STRING, else Latin-1 STRING), cut at the first NUL.
    // `deadline` bounds the wait for each answer; a large transfer may take several.
    Result<std::string> read_text(std::chrono::milliseconds deadline);

    // The names of the targets the owner offers (its TARGETS answer), in its order. Fails with
    // `refused` set when the owner does not answer TARGETS at all (an old client), unset when
    // it did not answer in time.
    Result<std::vector<std::string>> read_targets(std::chrono::milliseconds deadline, bool& refused);

    // One target's data, as the owner sent it.
    struct Data {
        enum class Outcome { Read, Refused, TooBig, NoAnswer } outcome = Outcome::NoAnswer;
        std::string type;   // the property's type name; the target's name for most owners
        int format = 0;     // 8, 16 or 32
        std::string bytes;  // format 8: the bytes; 16 and 32: the items as Xlib gives them (short, long)
    };
    // Stops as soon as the data is known to exceed `max_bytes` (an incremental transfer
    // announces a lower bound first).
    Data read_target(const std::string& target, std::chrono::milliseconds deadline, std::size_t max_bytes);

private:
    bool ensure_connection();
    bool ensure_window();
    void drop_window();
    enum class Wait { Event, Timeout, Lost };
    Result<std::string> convert(unsigned long target, std::chrono::milliseconds deadline, bool& refused);
    Data transfer(unsigned long target, std::chrono::milliseconds deadline, std::size_t max_bytes);

    std::string m_display_name;
    Display* m_display = nullptr;
    unsigned long m_window = 0;
    unsigned long m_clipboard = 0, m_utf8 = 0, m_incr = 0, m_property = 0, m_targets = 0;
};

}  // namespace orvella::platform::x11
