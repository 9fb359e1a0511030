// GTK's clipboard as the Linux desktop layers use it: its asynchronous requests turned into
// waits with a bound, and our own content served through GTK with the requests for it noted.
#pragma once

//  Threading: the GTK main thread only. A read returns once GTK has answered or the wait given
//  has gone by; a late answer lands in state the callback shares, never in the caller's frame.
//  ClipboardOffers outlives nothing it hands GTK: an offer GTK still holds when the ClipboardOffers
//  goes stays valid (GTK may serve it until the process ends), and notes nothing any more.

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/linux/clipboard_order.h"

namespace orvella::platform::linux_desktop {

// Runs until `answered` holds or the reader's bound has passed. A read of content that GTK owns in
// this process is answered within the request itself, so such a reader passes no wait at all.
using AwaitAnswer = std::function<void(const std::function<bool()>& answered)>;

// The owner's targets; nullopt when it did not answer.
std::optional<std::vector<std::string>> gtk_read_targets(GtkClipboard* clipboard, const AwaitAnswer& await = {});

struct GtkContents {
    enum class Outcome { NoAnswer, Refused, Read } outcome = Outcome::NoAnswer;
    std::string type;   // the data's type name; the target's for most owners
    int format = 0;     // 8, 16 or 32
    std::string bytes;
};
GtkContents gtk_read_contents(GtkClipboard* clipboard, const std::string& target, const AwaitAnswer& await = {});

struct GtkText {
    bool answered = false;
    std::optional<std::string> text;  // nullopt: the owner has no text
};
GtkText gtk_read_text(GtkClipboard* clipboard, const AwaitAnswer& await = {});

// What one write offers: UTF-8 text (with its privacy) or, for a write of several formats, a
// snapshot whose item i GTK asks for with info ClipboardOffers::kInfoSnapshot + i.
struct OfferedContent {
    std::string text;  // unused for a snapshot
    ClipboardPrivacy privacy = ClipboardPrivacy::Ordinary;
    std::uint64_t serial = 0;
    std::optional<ClipboardSnapshot> snapshot;
};

inline constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";

// The content we placed on one GTK clipboard: GTK holds each offer from the write until it lets
// go (another owner took the clipboard, or we replaced or cleared it).
class ClipboardOffers {
public:
    enum Info : guint { kInfoText = 1, kInfoPasswordHint = 2, kInfoSnapshot = 16 };

    ClipboardOffers(GtkClipboard* clipboard, ItemType item_type);
    ~ClipboardOffers();
    ClipboardOffers(const ClipboardOffers&) = delete;
    ClipboardOffers& operator=(const ClipboardOffers&) = delete;

    // GTK's text targets, with the password hint for Private text.
    const std::vector<GtkTargetEntry>& text_targets(ClipboardPrivacy privacy) const;

    // False when GTK kept neither the clipboard nor the content (a newer owner's timestamp wins).
    bool place(OfferedContent content, const std::vector<GtkTargetEntry>& targets);
    // What we offer now; null when GTK has let go of it.
    const OfferedContent* current() const;
    // Lets go of the current offer; another owner's content stays.
    void clear();
    // The entries under which a snapshot is offered: one per target, in the snapshot's order, with
    // no meta names and no repeats. They point into `names`, which must outlive them.
    std::vector<GtkTargetEntry> snapshot_targets(const ClipboardSnapshot& snapshot,
                                                 std::vector<std::string>& names) const;
    // What the current offer holds, as a reader elsewhere would get it: text under `text_formats`
    // in that order. Only while there is a current offer.
    ClipboardSnapshot current_snapshot(std::size_t max_bytes, std::span<const char* const> text_formats) const;
    // From here on, the current offer is served without noting requests (the owner is going away).
    void detach();

    // True once somebody other than our own reads asked for the content of the write `serial`.
    bool requested(std::uint64_t serial) const { return m_requested.contains(serial); }

    // Our own reads through GTK while the returned guard lives: GTK serves them from our offer,
    // and they are nobody else's request.
    class OwnRead {
    public:
        explicit OwnRead(ClipboardOffers& offers) : m_offers(offers) { m_offers.m_reading = true; }
        ~OwnRead() { m_offers.m_reading = false; }
        OwnRead(const OwnRead&) = delete;
        OwnRead& operator=(const OwnRead&) = delete;

    private:
        ClipboardOffers& m_offers;
    };

private:
    struct Offer;
    static void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user_data) noexcept;
    static void release(GtkClipboard*, gpointer user_data) noexcept;
    void note_request(std::uint64_t serial);

    GtkClipboard* m_clipboard;
    ItemType m_item_type;
    std::vector<GtkTargetEntry> m_text_targets, m_secret_targets;
    GtkTargetEntry* m_tables[2]{};
    gint m_table_sizes[2]{};
    Offer* m_offer = nullptr;
    std::set<std::uint64_t> m_requested;
    bool m_reading = false;
};

}  // namespace orvella::platform::linux_desktop
