// The clipboard through wlr-data-control: read and written without the keyboard focus.
#pragma once

//  Threading: the GTK main thread only. Lifetime: within the Connection's. Destroying the
//  Clipboard withdraws our offer (Wayland content lives in its owner; a clipboard manager that
//  copies each new selection keeps it).

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"
#include "platform/wayland/connection.h"

struct zwlr_data_control_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_v1_listener;
struct zwlr_data_control_offer_v1_listener;
struct zwlr_data_control_source_v1_listener;

namespace orvella::platform::wayland {

class Clipboard {
public:
    // Null when the compositor offers no data-control or no seat.
    static std::unique_ptr<Clipboard> create(Connection& connection);
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    Result<std::string> read_text();
    Result<ClipboardSnapshot> read(std::size_t max_bytes);
    Result<ClipboardStamp, ClipboardFailure> write_text(std::string_view utf8, ClipboardPrivacy privacy);
    Result<ClipboardStamp, ClipboardFailure> write(const ClipboardSnapshot& snapshot);
    bool unchanged_since(ClipboardStamp stamp);
    bool requested_since(ClipboardStamp stamp) const { return m_requested.contains(stamp.value); }
    // True while the selection is our latest write (as far as the events received tell).
    bool holds_our_content() const { return ours_is_current(); }

private:
    struct Offer;
    struct Source;
    struct Writer;
    explicit Clipboard(Connection& connection);

    Result<ClipboardStamp, ClipboardFailure> take_selection(std::unique_ptr<Source> source);
    // One MIME type's bytes from the current selection; `budget` caps what is kept.
    enum class Outcome { Read, TooLarge, NoAnswer };
    Outcome receive(zwlr_data_control_offer_v1* offer, const std::string& mime, std::size_t budget,
                    std::string& bytes);
    bool ours_is_current() const;
    void note_request(std::uint64_t serial);
    void retire(zwlr_data_control_offer_v1* offer);
    void serve(Source& source, const std::string& mime, int fd);

    static const ::zwlr_data_control_v1_listener s_device_listener;
    static const ::zwlr_data_control_offer_v1_listener s_offer_listener;
    static const ::zwlr_data_control_source_v1_listener s_source_listener;

    Connection& m_connection;
    zwlr_data_control_v1* m_device = nullptr;
    // Offers introduced but not yet made the selection, with the types they listed so far.
    std::vector<std::unique_ptr<Offer>> m_offers;
    Offer* m_selection = nullptr;  // the current selection's offer; null: the clipboard is empty
    bool m_selection_known = false;
    int m_reading = 0;  // offers replaced while a read runs are destroyed once it ends
    std::vector<zwlr_data_control_offer_v1*> m_retired;
    std::unique_ptr<Source> m_source;  // our latest write, until it is cancelled or replaced
    std::vector<std::unique_ptr<Writer>> m_writers;
    std::uint64_t m_serial = 0;
    std::uint64_t m_emptied_serial = 0;  // the stamp of a write that left the clipboard empty
    std::set<std::uint64_t> m_requested;
};

}  // namespace orvella::platform::wayland
