// Reads another client's CLIPBOARD (its text, its targets, any target's data) over a private X
// connection, with a deadline.
#include "platform/x11/selection_reader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <poll.h>

#include <cstring>
#include <utility>

namespace orvella::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Latin-1 is the definition of the STRING target's encoding.
std::string latin1_to_utf8(const unsigned char* data, std::size_t size)
{
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        unsigned char c = data[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Waits until `match` accepts an event of this connection, or the deadline passes.
template <typename Match>
bool wait_for_event(Display* display, Clock::time_point deadline, XEvent& event, Match match)
{
    for (;;) {
        while (XPending(display) > 0) {
            XNextEvent(display, &event);
            if (match(event))
                return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left) + 1);
    }
}

// Takes the property's whole value and deletes it (the deletion is what drives INCR on).
// Format 8 data are the bytes; 16 and 32 are Xlib's arrays of short and long.
void take_property(Display* display, Window window, Atom property, Atom& type, int& format, std::string& bytes)
{
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    format = 0;
    bytes.clear();
    if (XGetWindowProperty(display, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success) {
        type = None;
        return;
    }
    std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data)
        bytes.assign(reinterpret_cast<const char*>(data), count * unit);
    if (data)
        XFree(data);
}

std::string atom_name(Display* display, Atom atom)
{
    if (atom == None)
        return {};
    char* name = XGetAtomName(display, atom);
    if (!name)
        return {};
    std::string copy(name);
    XFree(name);
    return copy;
}

}  // namespace

SelectionReader::SelectionReader(std::string display_name) : m_display_name(std::move(display_name)) {}

SelectionReader::~SelectionReader()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool SelectionReader::ensure_connection()
{
    if (m_display)
        return true;
    m_display = XOpenDisplay(m_display_name.c_str());
    if (!m_display)
        return false;
    m_clipboard = XInternAtom(m_display, "CLIPBOARD", False);
    m_utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    m_incr = XInternAtom(m_display, "INCR", False);
    m_property = XInternAtom(m_display, "ORVELLA_SELECTION", False);
    m_targets = XInternAtom(m_display, "TARGETS", False);
    return true;
}

bool SelectionReader::ensure_window()
{
    if (m_window)
        return true;
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &attributes);
    return m_window != 0;
}

void SelectionReader::drop_window()
{
    if (!m_window)
        return;
    XDestroyWindow(m_display, m_window);
    m_window = 0;
    XSync(m_display, True);  // also discards whatever was queued for the old window
}

std::uint64_t SelectionReader::owner()
{
    if (!ensure_connection())
        return 0;
    return XGetSelectionOwner(m_display, m_clipboard);
}

Result<std::string> SelectionReader::read_text(std::chrono::milliseconds deadline)
{
    if (!ensure_connection())
        return fail("cannot open a connection to the X display");
    if (!ensure_window())
        return fail("cannot create a requestor window");
    bool refused = false;
    auto text = convert(m_utf8, deadline, refused);
    if (!text && refused)
        text = convert(XA_STRING, deadline, refused);
    return text;
}

Result<std::vector<std::string>> SelectionReader::read_targets(std::chrono::milliseconds deadline, bool& refused)
{
    refused = false;
    if (!ensure_connection())
        return fail("cannot open a connection to the X display");
    if (!ensure_window())
        return fail("cannot create a requestor window");
    // A list of atoms; a megabyte is far more than any owner offers.
    Data data = transfer(m_targets, deadline, 1024 * 1024);
    if (data.outcome != Data::Outcome::Read || data.format != 32) {
        refused = data.outcome != Data::Outcome::NoAnswer;
        return fail(refused ? "the clipboard owner does not list its targets"
                            : "the clipboard owner did not answer in time");
    }
    std::vector<Atom> atoms(data.bytes.size() / sizeof(long));
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        long value = 0;
        std::memcpy(&value, data.bytes.data() + i * sizeof(long), sizeof value);
        atoms[i] = static_cast<Atom>(value);
    }
    std::vector<std::string> names;
    for (Atom atom : atoms)
        if (std::string name = atom_name(m_display, atom); !name.empty())
            names.push_back(std::move(name));
    return names;
}

SelectionReader::Data SelectionReader::read_target(const std::string& target, std::chrono::milliseconds deadline,
                                                   std::size_t max_bytes)
{
    if (!ensure_connection() || !ensure_window())
        return {};
    return transfer(XInternAtom(m_display, target.c_str(), False), deadline, max_bytes);
}

Result<std::string> SelectionReader::convert(unsigned long target, std::chrono::milliseconds deadline, bool& refused)
{
    refused = false;
    // A text larger than this has no place in the panel's work.
    Data data = transfer(target, deadline, 256u * 1024u * 1024u);
    switch (data.outcome) {
    case Data::Outcome::NoAnswer: return fail("the clipboard owner did not answer in time");
    case Data::Outcome::TooBig: return fail("the clipboard text is too large");
    case Data::Outcome::Refused: refused = true; return fail("the clipboard owner has no text");
    case Data::Outcome::Read: break;
    }
    std::string bytes = std::move(data.bytes);
    if (data.format == 8 && data.type == "STRING") {
        bytes = latin1_to_utf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    } else if (data.format != 8 || data.type != "UTF8_STRING") {
        refused = true;
        return fail("the clipboard owner answered with something other than text");
    }
    if (auto nul = bytes.find('\0'); nul != std::string::npos)
        bytes.resize(nul);
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        return fail("the clipboard text is not valid UTF-8");
    return bytes;
}

SelectionReader::Data SelectionReader::transfer(unsigned long target, std::chrono::milliseconds deadline,
                                                std::size_t max_bytes)
{
    Data result;
    Window window = m_window;
    XDeleteProperty(m_display, window, m_property);
    XConvertSelection(m_display, m_clipboard, target, m_property, window, CurrentTime);
    XFlush(m_display);

    XEvent event;
    bool answered = wait_for_event(m_display, Clock::now() + deadline, event, [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == window && e.xselection.selection == m_clipboard;
    });
    if (!answered) {
        drop_window();
        return result;
    }
    if (event.xselection.property == None) {
        result.outcome = Data::Outcome::Refused;
        return result;
    }

    Atom type = None;
    take_property(m_display, window, m_property, type, result.format, result.bytes);
    if (type == m_incr) {
        // The owner sends the data in chunks, each after we delete the previous one; an
        // empty chunk ends it. Each chunk gets the deadline afresh. The INCR value is a lower
        // bound of the size: no need to fetch what will not be kept.
        long announced = 0;
        if (result.bytes.size() >= sizeof(long))
            std::memcpy(&announced, result.bytes.data(), sizeof announced);
        result.bytes.clear();
        type = None;
        if (announced > 0 && static_cast<unsigned long>(announced) > max_bytes) {
            drop_window();  // abandons the transfer; the owner gives up on its own
            result.outcome = Data::Outcome::TooBig;
            return result;
        }
        for (;;) {
            bool arrived = wait_for_event(m_display, Clock::now() + deadline, event, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == m_property &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!arrived) {
                drop_window();
                result.bytes.clear();
                return result;
            }
            std::string chunk;
            Atom chunk_type = None;
            int chunk_format = 0;
            take_property(m_display, window, m_property, chunk_type, chunk_format, chunk);
            if (chunk.empty())
                break;
            type = chunk_type;
            result.format = chunk_format;
            result.bytes += chunk;
            if (result.bytes.size() > max_bytes) {
                drop_window();
                result.bytes.clear();
                result.outcome = Data::Outcome::TooBig;
                return result;
            }
        }
    }
    if (type == None) {
        result.outcome = Data::Outcome::Refused;
        return result;
    }
    if (result.bytes.size() > max_bytes) {
        result.bytes.clear();
        result.outcome = Data::Outcome::TooBig;
        return result;
    }
    result.type = atom_name(m_display, type);
    result.outcome = Data::Outcome::Read;
    return result;
}

}  // namespace orvella::platform::x11
