// Reads another client's CLIPBOARD text over a private X connection, with a deadline.
#include "platform/x11/selection_reader.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <poll.h>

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
void take_property(Display* display, Window window, Atom property, Atom& type, std::string& bytes)
{
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success) {
        type = None;
        bytes.clear();
        return;
    }
    // Text targets are 8-bit; anything else is not text we can use.
    if (data && format == 8)
        bytes.assign(reinterpret_cast<const char*>(data), count);
    else
        bytes.clear();
    if (data)
        XFree(data);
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

Result<std::string> SelectionReader::convert(unsigned long target, std::chrono::milliseconds deadline, bool& refused)
{
    refused = false;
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
        return fail("the clipboard owner did not answer in time");
    }
    if (event.xselection.property == None) {
        refused = true;
        return fail("the clipboard owner has no text");
    }

    Atom type = None;
    std::string bytes;
    take_property(m_display, window, m_property, type, bytes);
    if (type == m_incr) {
        // The owner sends the text in chunks, each after we delete the previous one; an
        // empty chunk ends it. Each chunk gets the deadline afresh.
        bytes.clear();
        for (;;) {
            bool arrived = wait_for_event(m_display, Clock::now() + deadline, event, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window && e.xproperty.atom == m_property &&
                       e.xproperty.state == PropertyNewValue;
            });
            if (!arrived) {
                drop_window();
                return fail("the clipboard owner stopped sending in the middle of the text");
            }
            std::string chunk;
            Atom chunk_type = None;
            take_property(m_display, window, m_property, chunk_type, chunk);
            if (chunk.empty())
                break;
            bytes += chunk;
        }
        type = target;
    }

    if (type == XA_STRING) {
        bytes = latin1_to_utf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    } else if (type != m_utf8) {
        refused = true;
        return fail("the clipboard owner answered with something other than text");
    }
    if (auto nul = bytes.find('\0'); nul != std::string::npos)
        bytes.resize(nul);
    if (!g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr))
        return fail("the clipboard text is not valid UTF-8");
    return bytes;
}

}  // namespace orvella::platform::x11
