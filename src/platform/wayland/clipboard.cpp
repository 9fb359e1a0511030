// The clipboard through wlr-data-control: the selection's offers followed as they come, reads
// through pipes with a deadline per answer, our writes served from memory without blocking.
#include "platform/wayland/clipboard.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>

#include "platform/linux/clipboard_order.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace orvella::platform::wayland {

namespace {

// How long we wait for each answer of a clipboard owner, as the X11 layer does: long enough for
// any live program, short enough not to be felt in the panel.
constexpr std::chrono::milliseconds kAnswerDeadline{250};
// Text read for read_text() beyond this is not text a paste would use.
constexpr std::size_t kTextLimit = 64 * 1024 * 1024;

constexpr const char* kPasswordHintType = "x-kde-passwordManagerHint";
// The names GTK, Qt and XWayland's bridge ask text by; the first ones are preferred when reading.
constexpr std::array<const char*, 5> kTextTypes{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                                "STRING"};

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the program. The signal
// is held back for this thread during the write and taken off the pending set afterwards, so that
// the process's own disposition of it stays as it was.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size)
{
    sigset_t pipe_only, previous;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
    ssize_t written = write(fd, data, size);
    const int saved = errno;
    if (written < 0 && saved == EPIPE && !already_pending) {
        timespec none{0, 0};
        sigtimedwait(&pipe_only, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return written;
}

}  // namespace

struct Clipboard::Offer {
    zwlr_data_control_offer_v1* offer;
    std::vector<std::string> types;
};

struct Clipboard::Source {
    explicit Source(Clipboard* owner_) : owner(owner_) {}
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    Clipboard* owner;
    zwlr_data_control_source_v1* source = nullptr;
    std::uint64_t serial = 0;
    std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> items;  // MIME type, bytes
    bool cancelled = false;
    ~Source()
    {
        if (source)
            zwlr_data_control_source_v1_destroy(source);
    }
};

// The rest of one answer to a reader that takes it slower than we write.
struct Clipboard::Writer {
    Writer(Clipboard* owner_, int fd_, std::shared_ptr<const std::string> bytes_)
        : owner(owner_), fd(fd_), bytes(std::move(bytes_))
    {
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    Clipboard* owner;
    int fd;
    std::shared_ptr<const std::string> bytes;
    std::size_t offset = 0;
    guint watch = 0;
    ~Writer()
    {
        if (watch)
            g_source_remove(watch);
        close(fd);
    }
    // True when done, whether all went or the reader left.
    bool write_some()
    {
        while (offset < bytes->size()) {
            ssize_t written = write_without_sigpipe(fd, bytes->data() + offset, bytes->size() - offset);
            if (written < 0)
                return errno != EAGAIN && errno != EINTR;
            offset += static_cast<std::size_t>(written);
        }
        return true;
    }
};

const zwlr_data_control_offer_v1_listener Clipboard::s_offer_listener{
    [](void* data, zwlr_data_control_offer_v1*, const char* mime) noexcept {
        try {
            static_cast<Offer*>(data)->types.emplace_back(mime);
        } catch (...) {
        }
    }};

const zwlr_data_control_v1_listener Clipboard::s_device_listener{
    // data_offer
    [](void* data, zwlr_data_control_v1*, zwlr_data_control_offer_v1* offer) noexcept {
        auto* self = static_cast<Clipboard*>(data);
        try {
            self->m_offers.push_back(std::make_unique<Offer>(Offer{offer, {}}));
            zwlr_data_control_offer_v1_add_listener(offer, &s_offer_listener, self->m_offers.back().get());
        } catch (...) {
            zwlr_data_control_offer_v1_destroy(offer);
        }
    },
    // selection
    [](void* data, zwlr_data_control_v1*, zwlr_data_control_offer_v1* offer) noexcept {
        auto* self = static_cast<Clipboard*>(data);
        self->m_selection_known = true;
        // Every earlier offer is replaced now, the selection's among them.
        Offer* current = nullptr;
        for (auto it = self->m_offers.begin(); it != self->m_offers.end();) {
            if ((*it)->offer == offer) {
                current = it->get();
                ++it;
                continue;
            }
            self->retire((*it)->offer);
            it = self->m_offers.erase(it);
        }
        self->m_selection = current;
    },
    // finished: the seat is gone
    [](void* data, zwlr_data_control_v1* device) noexcept {
        auto* self = static_cast<Clipboard*>(data);
        zwlr_data_control_v1_destroy(device);
        self->m_device = nullptr;
    }};

const zwlr_data_control_source_v1_listener Clipboard::s_source_listener{
    // send
    [](void* data, zwlr_data_control_source_v1*, const char* mime, int32_t fd) noexcept {
        auto* source = static_cast<Source*>(data);
        try {
            source->owner->note_request(source->serial);
            source->owner->serve(*source, mime, fd);
        } catch (...) {
            close(fd);
        }
    },
    // cancelled: somebody else's content replaced ours
    [](void* data, zwlr_data_control_source_v1*) noexcept {
        auto* source = static_cast<Source*>(data);
        source->cancelled = true;
    }};

Clipboard::Clipboard(Connection& connection) : m_connection(connection) {}

std::unique_ptr<Clipboard> Clipboard::create(Connection& connection)
{
    const Globals& globals = connection.globals();
    if (!globals.data_control || !globals.seat)
        return nullptr;
    std::unique_ptr<Clipboard> clipboard(new Clipboard(connection));
    clipboard->m_device = zwlr_data_control_manager_v1_get_data_control(globals.data_control, globals.seat);
    zwlr_data_control_v1_add_listener(clipboard->m_device, &s_device_listener, clipboard.get());
    connection.roundtrip();
    return clipboard;
}

Clipboard::~Clipboard()
{
    m_writers.clear();
    m_source.reset();
    for (auto& offer : m_offers)
        zwlr_data_control_offer_v1_destroy(offer->offer);
    for (auto* offer : m_retired)
        zwlr_data_control_offer_v1_destroy(offer);
    if (m_device)
        zwlr_data_control_v1_destroy(m_device);
    m_connection.flush();
}

void Clipboard::retire(zwlr_data_control_offer_v1* offer)
{
    // A read in progress still holds the object; it goes once the read ends.
    if (m_reading > 0)
        m_retired.push_back(offer);
    else
        zwlr_data_control_offer_v1_destroy(offer);
}

bool Clipboard::ours_is_current() const { return m_source && !m_source->cancelled; }

void Clipboard::note_request(std::uint64_t serial)
{
    m_requested.insert(serial);
    // Only recent writes are ever asked about.
    while (m_requested.size() > 64)
        m_requested.erase(m_requested.begin());
}

void Clipboard::serve(Source& source, const std::string& mime, int fd)
{
    auto item = std::find_if(source.items.begin(), source.items.end(), [&](const auto& i) { return i.first == mime; });
    if (item == source.items.end()) {
        close(fd);
        return;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto writer = std::make_unique<Writer>(this, fd, item->second);
    if (writer->write_some())
        return;
    writer->watch = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_OUT | G_IO_ERR | G_IO_HUP),
        [](int, GIOCondition, gpointer data) noexcept -> gboolean {
            auto* self = static_cast<Writer*>(data);
            if (!self->write_some())
                return G_SOURCE_CONTINUE;
            self->watch = 0;
            auto& writers = self->owner->m_writers;
            writers.erase(std::find_if(writers.begin(), writers.end(), [&](auto& w) { return w.get() == self; }));
            return G_SOURCE_REMOVE;
        },
        writer.get());
    m_writers.push_back(std::move(writer));
}

Clipboard::Outcome Clipboard::receive(zwlr_data_control_offer_v1* offer, const std::string& mime, std::size_t budget,
                                      std::string& bytes)
{
    bytes.clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return Outcome::NoAnswer;
    zwlr_data_control_offer_v1_receive(offer, mime.c_str(), fds[1]);
    close(fds[1]);
    if (!m_connection.flush()) {
        close(fds[0]);
        return Outcome::NoAnswer;
    }
    Outcome outcome = Outcome::NoAnswer;
    char chunk[65536];
    for (auto deadline = Clock::now() + kAnswerDeadline;;) {
        ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got == 0) {
            outcome = Outcome::Read;
            break;
        }
        if (got > 0) {
            if (bytes.size() + static_cast<std::size_t>(got) > budget) {
                outcome = Outcome::TooLarge;
                break;
            }
            bytes.append(chunk, static_cast<std::size_t>(got));
            deadline = Clock::now() + kAnswerDeadline;  // each answer gets the whole deadline
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            break;
        if (m_connection.wait(nullptr, fds[0], deadline) != Connection::Wait::FdReady)
            break;
    }
    close(fds[0]);
    return outcome;
}

Result<std::string> Clipboard::read_text()
{
    // A copy made elsewhere a moment ago may not have reached us yet.
    m_connection.roundtrip();
    if (ours_is_current()) {
        for (const char* type : kTextTypes)
            for (const auto& [mime, bytes] : m_source->items)
                if (mime == type)
                    return *bytes;
        return fail("the clipboard holds no text");
    }
    if (!m_selection)
        return fail("the clipboard is empty");
    const auto& offered = m_selection->types;
    auto type = std::find_first_of(kTextTypes.begin(), kTextTypes.end(), offered.begin(), offered.end(),
                                   [](const char* a, const std::string& b) { return b == a; });
    if (type == kTextTypes.end())
        return fail("the clipboard holds no text");
    std::string text;
    ++m_reading;
    Outcome outcome = receive(m_selection->offer, *type, kTextLimit, text);
    --m_reading;
    if (m_reading == 0) {
        for (auto* offer : m_retired)
            zwlr_data_control_offer_v1_destroy(offer);
        m_retired.clear();
    }
    if (outcome != Outcome::Read)
        return fail("the clipboard owner did not answer in time");
    text.resize(std::min(text.size(), text.find('\0')));
    return text;
}

Result<ClipboardSnapshot> Clipboard::read(std::size_t max_bytes)
{
    m_connection.roundtrip();
    ClipboardSnapshot snapshot;
    if (ours_is_current()) {
        for (const auto& [mime, bytes] : m_source->items)
            linux_desktop::keep_within(snapshot, {mime, *bytes}, max_bytes, linux_desktop::ItemType::Target);
        return snapshot;
    }
    if (!m_selection)
        return snapshot;
    zwlr_data_control_offer_v1* offer = m_selection->offer;
    const std::vector<std::string> order = linux_desktop::reading_order(m_selection->types);
    bool stalled = false;
    ++m_reading;
    for (const std::string& mime : order) {
        if (stalled) {
            snapshot.left_out.push_back(mime);
            continue;
        }
        std::string bytes;
        // Once the owner stops answering, the rest are not asked for: each would cost the deadline.
        switch (receive(offer, mime, max_bytes - snapshot.bytes(), bytes)) {
        case Outcome::Read:
            snapshot.items.push_back({mime, std::move(bytes)});
            break;
        case Outcome::TooLarge:
            snapshot.left_out.push_back(mime);
            break;
        case Outcome::NoAnswer:
            stalled = true;
            snapshot.left_out.push_back(mime);
            break;
        }
    }
    if (--m_reading == 0) {
        for (auto* retired : m_retired)
            zwlr_data_control_offer_v1_destroy(retired);
        m_retired.clear();
    }
    if (stalled && snapshot.items.empty())
        return fail("the clipboard owner did not answer in time");
    return snapshot;
}

Result<ClipboardStamp, ClipboardFailure> Clipboard::write_text(std::string_view utf8, ClipboardPrivacy privacy)
{
    // Readers of Unicode text stop at the first NUL; store what they would see.
    utf8 = utf8.substr(0, utf8.find('\0'));
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr))
        return ClipboardFailure::CouldNotPlaceText;
    auto source = std::make_unique<Source>(this);
    auto text = std::make_shared<const std::string>(utf8);
    for (const char* type : kTextTypes)
        source->items.emplace_back(type, text);
    // Clipboard managers keep content with this hint out of their history.
    if (privacy == ClipboardPrivacy::Private)
        source->items.emplace_back(kPasswordHintType, std::make_shared<const std::string>("secret"));
    return take_selection(std::move(source));
}

Result<ClipboardStamp, ClipboardFailure> Clipboard::write(const ClipboardSnapshot& snapshot)
{
    auto source = std::make_unique<Source>(this);
    for (const ClipboardItem& item : snapshot.items) {
        if (item.format.empty() || linux_desktop::is_meta_target(item.format) ||
            std::any_of(source->items.begin(), source->items.end(), [&](auto& i) { return i.first == item.format; }))
            continue;
        source->items.emplace_back(item.format, std::make_shared<const std::string>(item.bytes));
    }
    if (!source->items.empty())
        return take_selection(std::move(source));

    // The clipboard held nothing before: leave it holding nothing.
    if (!m_device)
        return ClipboardFailure::HeldByAnotherParty;
    zwlr_data_control_v1_set_selection(m_device, nullptr);
    m_source.reset();
    if (!m_connection.roundtrip() || m_selection)
        return ClipboardFailure::HeldByAnotherParty;
    m_emptied_serial = ++m_serial;
    return ClipboardStamp{m_emptied_serial};
}

Result<ClipboardStamp, ClipboardFailure> Clipboard::take_selection(std::unique_ptr<Source> source)
{
    if (!m_device)
        return ClipboardFailure::HeldByAnotherParty;
    source->serial = ++m_serial;
    source->source = zwlr_data_control_manager_v1_create_data_source(m_connection.globals().data_control);
    for (const auto& item : source->items)
        zwlr_data_control_source_v1_offer(source->source, item.first.c_str());
    zwlr_data_control_source_v1_add_listener(source->source, &s_source_listener, source.get());
    zwlr_data_control_v1_set_selection(m_device, source->source);
    // The earlier source goes after the new one is the selection, so the clipboard is never empty.
    std::swap(m_source, source);
    source.reset();
    m_emptied_serial = 0;
    if (!m_connection.roundtrip() || m_source->cancelled)
        return ClipboardFailure::HeldByAnotherParty;
    return ClipboardStamp{m_source->serial};
}

bool Clipboard::unchanged_since(ClipboardStamp stamp)
{
    // Asking the compositor, not trusting what has arrived: a copy made elsewhere a moment ago
    // may not have reached our queue yet.
    m_connection.roundtrip();
    if (m_emptied_serial != 0 && stamp.value == m_emptied_serial)
        return m_selection_known && !m_selection;
    return m_source && m_source->serial == stamp.value && !m_source->cancelled;
}

}  // namespace orvella::platform::wayland
