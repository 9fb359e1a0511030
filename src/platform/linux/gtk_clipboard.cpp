// GTK's clipboard requests as bounded reads, and our own content served through GTK.
#include "platform/linux/gtk_clipboard.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/linux/clipboard_order.h"

namespace orvella::platform::linux_desktop {

namespace {

// One request's answer, shared with its callback so that a late answer lands safely.
template <typename Answer>
struct Pending {
    bool answered = false;
    Answer answer;
};

template <typename Answer>
using Holder = std::shared_ptr<Pending<Answer>>;

template <typename Answer>
std::unique_ptr<Holder<Answer>> take(gpointer user_data)
{
    return std::unique_ptr<Holder<Answer>>(static_cast<Holder<Answer>*>(user_data));
}

template <typename Answer>
void await_answer(const Holder<Answer>& pending, const AwaitAnswer& await)
{
    if (await && !pending->answered)
        await([&] { return pending->answered; });
}

}  // namespace

std::optional<std::vector<std::string>> gtk_read_targets(GtkClipboard* clipboard, const AwaitAnswer& await)
{
    using Targets = std::vector<std::string>;
    auto pending = std::make_shared<Pending<Targets>>();
    gtk_clipboard_request_targets(
        clipboard,
        [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer user_data) noexcept {
            auto holder = take<Targets>(user_data);
            try {
                (*holder)->answered = true;
                for (gint i = 0; i < count; ++i) {
                    gchar* name = gdk_atom_name(atoms[i]);
                    (*holder)->answer.emplace_back(name);
                    g_free(name);
                }
            } catch (...) {
            }
        },
        new Holder<Targets>(pending));
    await_answer(pending, await);
    if (!pending->answered)
        return std::nullopt;
    return std::move(pending->answer);
}

GtkContents gtk_read_contents(GtkClipboard* clipboard, const std::string& target, const AwaitAnswer& await)
{
    auto pending = std::make_shared<Pending<GtkContents>>();
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern(target.c_str(), FALSE),
        [](GtkClipboard*, GtkSelectionData* data, gpointer user_data) noexcept {
            auto holder = take<GtkContents>(user_data);
            try {
                (*holder)->answered = true;
                GtkContents& contents = (*holder)->answer;
                const gint length = gtk_selection_data_get_length(data);
                if (length < 0) {
                    contents.outcome = GtkContents::Outcome::Refused;
                    return;
                }
                contents.outcome = GtkContents::Outcome::Read;
                contents.format = gtk_selection_data_get_format(data);
                gchar* type = gdk_atom_name(gtk_selection_data_get_data_type(data));
                contents.type = type ? type : "";
                g_free(type);
                contents.bytes.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                                      static_cast<std::size_t>(length));
            } catch (...) {
            }
        },
        new Holder<GtkContents>(pending));
    await_answer(pending, await);
    // An answer that has not come is no answer, whatever a late one may fill in afterwards.
    return pending->answered ? std::move(pending->answer) : GtkContents{};
}

GtkText gtk_read_text(GtkClipboard* clipboard, const AwaitAnswer& await)
{
    using Text = std::optional<std::string>;
    auto pending = std::make_shared<Pending<Text>>();
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer user_data) noexcept {
            auto holder = take<Text>(user_data);
            try {
                (*holder)->answered = true;
                if (text)
                    (*holder)->answer = text;
            } catch (...) {
            }
        },
        new Holder<Text>(pending));
    await_answer(pending, await);
    if (!pending->answered)
        return {};
    return {true, std::move(pending->answer)};
}

// Handed to GTK with the content; `owner` is null once the ClipboardOffers has gone or detached.
struct ClipboardOffers::Offer {
    ClipboardOffers* owner;
    ItemType item_type;
    OfferedContent content;
};

ClipboardOffers::ClipboardOffers(GtkClipboard* clipboard, ItemType item_type)
    : m_clipboard(clipboard), m_item_type(item_type)
{
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, kInfoText);
    gint count = 0;
    GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &count);
    m_text_targets.assign(entries, entries + count);
    gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordHintTarget), 0, kInfoPasswordHint);
    GtkTargetEntry* secret_entries = gtk_target_table_new_from_list(list, &count);
    m_secret_targets.assign(secret_entries, secret_entries + count);
    // The entries' target names live in the tables; they are kept for our lifetime.
    m_tables[0] = entries;
    m_tables[1] = secret_entries;
    m_table_sizes[0] = static_cast<gint>(m_text_targets.size());
    m_table_sizes[1] = count;
    gtk_target_list_unref(list);
}

ClipboardOffers::~ClipboardOffers()
{
    detach();
    gtk_target_table_free(m_tables[0], m_table_sizes[0]);
    gtk_target_table_free(m_tables[1], m_table_sizes[1]);
}

const std::vector<GtkTargetEntry>& ClipboardOffers::text_targets(ClipboardPrivacy privacy) const
{
    return privacy == ClipboardPrivacy::Private ? m_secret_targets : m_text_targets;
}

bool ClipboardOffers::place(OfferedContent content, const std::vector<GtkTargetEntry>& targets)
{
    auto* offer = new Offer{this, m_item_type, std::move(content)};
    if (!gtk_clipboard_set_with_data(m_clipboard, targets.data(), static_cast<guint>(targets.size()),
                                     &ClipboardOffers::provide, &ClipboardOffers::release, offer)) {
        // GTK kept the offer neither, and calls no `release` for it.
        delete offer;
        return false;
    }
    m_offer = offer;
    return true;
}

const OfferedContent* ClipboardOffers::current() const { return m_offer ? &m_offer->content : nullptr; }

std::vector<GtkTargetEntry> ClipboardOffers::snapshot_targets(const ClipboardSnapshot& snapshot,
                                                              std::vector<std::string>& names) const
{
    // The entries point into `names`, which must not move while they are built.
    names.clear();
    names.reserve(snapshot.items.size());
    std::vector<GtkTargetEntry> entries;
    for (std::size_t i = 0; i < snapshot.items.size(); ++i) {
        const std::string& format = snapshot.items[i].format;
        std::string target = m_item_type == ItemType::NamedInFormat ? split_format(format).target : format;
        if (target.empty() || is_meta_target(target) || std::find(names.begin(), names.end(), target) != names.end())
            continue;
        names.push_back(std::move(target));
        entries.push_back({const_cast<gchar*>(names.back().c_str()), 0, static_cast<guint>(kInfoSnapshot + i)});
    }
    return entries;
}

ClipboardSnapshot ClipboardOffers::current_snapshot(std::size_t max_bytes,
                                                    std::span<const char* const> text_formats) const
{
    const OfferedContent& offer = m_offer->content;
    ClipboardSnapshot snapshot;
    if (offer.snapshot) {
        for (const ClipboardItem& item : offer.snapshot->items)
            keep_within(snapshot, item, max_bytes, m_item_type);
        return snapshot;
    }
    for (const char* format : text_formats)
        keep_within(snapshot, {format, offer.text}, max_bytes, m_item_type);
    if (offer.privacy == ClipboardPrivacy::Private)
        keep_within(snapshot, {kPasswordHintTarget, "secret"}, max_bytes, m_item_type);
    return snapshot;
}

void ClipboardOffers::clear()
{
    if (m_offer)
        gtk_clipboard_clear(m_clipboard);  // lets go of our offer (GTK calls `release`)
    m_offer = nullptr;
}

void ClipboardOffers::detach()
{
    if (m_offer)
        m_offer->owner = nullptr;
    m_offer = nullptr;
}

void ClipboardOffers::note_request(std::uint64_t serial)
{
    m_requested.insert(serial);
    // Only recent writes are ever asked about.
    while (m_requested.size() > 64)
        m_requested.erase(m_requested.begin());
}

void ClipboardOffers::provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user_data) noexcept
{
    try {
        const auto* offer = static_cast<const Offer*>(user_data);
        const OfferedContent& content = offer->content;
        // GTK answers TARGETS itself; this is a request for the content.
        if (offer->owner && !offer->owner->m_reading)
            offer->owner->note_request(content.serial);
        if (content.snapshot && info >= kInfoSnapshot && info - kInfoSnapshot < content.snapshot->items.size()) {
            const ClipboardItem& item = content.snapshot->items[info - kInfoSnapshot];
            GdkAtom type = offer->item_type == ItemType::NamedInFormat
                               ? gdk_atom_intern(split_format(item.format).type.c_str(), FALSE)
                               : gtk_selection_data_get_target(data);
            gtk_selection_data_set(data, type, 8, reinterpret_cast<const guchar*>(item.bytes.data()),
                                   static_cast<gint>(item.bytes.size()));
        } else if (info == kInfoPasswordHint) {
            static const char kSecret[] = "secret";
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                   reinterpret_cast<const guchar*>(kSecret), sizeof kSecret - 1);
        } else if (!content.snapshot) {
            gtk_selection_data_set_text(data, content.text.data(), static_cast<gint>(content.text.size()));
        }
    } catch (...) {
    }
}

void ClipboardOffers::release(GtkClipboard*, gpointer user_data) noexcept
{
    auto* offer = static_cast<Offer*>(user_data);
    if (offer->owner && offer->owner->m_offer == offer)
        offer->owner->m_offer = nullptr;
    delete offer;
}

}  // namespace orvella::platform::linux_desktop
