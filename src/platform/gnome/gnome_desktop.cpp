// The Desktop interface on GNOME's Wayland session: GTK's clipboard, the portal keyboard, the
// panel hidden while the keys go to the window beneath, GIO for URLs.
#include "platform/gnome/gnome_desktop.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gnome/portal_keyboard.h"
#include "platform/linux/clipboard_order.h"
#include "platform/linux/main_loop_desktop.h"
#include "platform/linux/program_name.h"

namespace orvella::platform {

namespace {

using linux_desktop::is_meta_target;
using linux_desktop::reading_order;

// "The window behind the panel": no GtkWindow lives at address 1, so it is never one of ours.
constexpr std::uintptr_t kBehindThePanel = 1;

// How long we wait for a clipboard owner's answer before treating it as holding nothing.
constexpr std::chrono::milliseconds kReadDeadline{250};
// How long the compositor gets to take the focus from the hidden panel before the keys go anyway.
constexpr std::chrono::milliseconds kFocusLeaveBound{500};
// From the keys to the panel's return: the target has had them and asked for the clipboard, and
// the panel is back (and focused, so that it may write) before the paste's write-back 300 ms on.
constexpr std::chrono::milliseconds kShowAgainAfter{150};

constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";
// A snapshot's item i is offered with info kInfoSnapshot + i.
enum TargetInfo : guint { kInfoText = 1, kInfoPasswordHint = 2, kInfoSnapshot = 16 };

class GnomeDesktop;

// What we put on the clipboard with one write. GTK owns it from the write until it calls
// `release` (another client took the clipboard, or we replaced it); `desktop` is null once the
// desktop is gone, while GTK may still serve the content until the process ends.
struct Offer {
    GnomeDesktop* desktop;
    std::string text;
    ClipboardPrivacy privacy;
    std::uint64_t serial;
    std::optional<ClipboardSnapshot> snapshot;  // set for a write of several formats
};

// One GTK clipboard request's answer, shared with its callback so that a late answer lands safely.
struct PendingRead {
    bool answered = false;
    bool refused = false;
    std::optional<std::string> text;
    std::vector<std::string> targets;
    std::string bytes;
    int format = 0;
};

// Runs the default main context until `done` or the bound has passed: GTK receives a clipboard
// owner's data, and the compositor's focus events, only there.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()) + 1);
        g_source_set_callback(timer, [](gpointer) noexcept -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(timer, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }
    return true;
}

template <typename Holder>
std::unique_ptr<std::shared_ptr<PendingRead>> take(Holder user_data)
{
    return std::unique_ptr<std::shared_ptr<PendingRead>>(static_cast<std::shared_ptr<PendingRead>*>(user_data));
}

// Adds the item when it fits in what is left of the bound; names it in left_out otherwise.
void keep_within(ClipboardSnapshot& snapshot, ClipboardItem item, std::size_t max_bytes)
{
    if (snapshot.bytes() + item.bytes.size() <= max_bytes)
        snapshot.items.push_back(std::move(item));
    else
        snapshot.left_out.push_back(item.format);
}

class GnomeDesktop final : public linux_desktop::MainLoopDesktop {
public:
    explicit GnomeDesktop(GdkDisplay* display)
        : MainLoopDesktop(display), m_clipboard(gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD))
    {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(list, kInfoText);
        gint count = 0;
        GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &count);
        m_text_targets.assign(entries, entries + count);
        gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordHintTarget), 0, kInfoPasswordHint);
        GtkTargetEntry* secret_entries = gtk_target_table_new_from_list(list, &count);
        m_secret_targets.assign(secret_entries, secret_entries + count);
        m_tables = {entries, secret_entries};
        m_table_sizes = {static_cast<gint>(m_text_targets.size()), count};
        gtk_target_list_unref(list);
    }

    ~GnomeDesktop() override
    {
        m_tasks.drop_all();
        show_hidden();
        if (m_owner_change)
            g_signal_handler_disconnect(m_clipboard, m_owner_change);
        if (m_offer)
            m_offer->desktop = nullptr;
        gtk_target_table_free(m_tables[0], m_table_sizes[0]);
        gtk_target_table_free(m_tables[1], m_table_sizes[1]);
    }

    std::optional<NativeWindow> foreground_window() override
    {
        if (!panel_has_focus())
            return std::nullopt;
        return NativeWindow{kBehindThePanel};
    }

    ProcessId window_process_id(NativeWindow window) override { return ours(window) ? current_process_id() : 0; }
    ProcessId current_process_id() override { return static_cast<ProcessId>(getpid()); }
    std::string window_program_name(NativeWindow window) override
    {
        return ours(window) ? linux_desktop::program_name(current_process_id()) : std::string();
    }
    // Wayland has no rule that drops synthetic input to some windows.
    bool window_refuses_input(NativeWindow) override { return false; }

    Result<std::string> read_clipboard_text() override
    {
        if (m_offer && !m_offer->snapshot)
            return m_offer->text;
        auto read = std::make_shared<PendingRead>();
        m_reading = true;
        gtk_clipboard_request_text(
            m_clipboard,
            [](GtkClipboard*, const gchar* text, gpointer user_data) noexcept {
                auto holder = take(user_data);
                try {
                    (*holder)->answered = true;
                    if (text)
                        (*holder)->text = text;
                } catch (...) {
                }
            },
            new std::shared_ptr<PendingRead>(read));
        pump_until([&] { return read->answered; }, kReadDeadline);
        m_reading = false;
        if (!read->answered)
            return fail("the clipboard owner did not answer in time");
        if (!read->text)
            return fail("the clipboard holds no text");
        return *read->text;
    }

    Result<ClipboardSnapshot> read_clipboard(std::size_t max_bytes) override
    {
        if (m_offer)
            return own_snapshot(max_bytes);
        auto listed = std::make_shared<PendingRead>();
        m_reading = true;
        gtk_clipboard_request_targets(
            m_clipboard,
            [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer user_data) noexcept {
                auto holder = take(user_data);
                try {
                    (*holder)->answered = true;
                    for (gint i = 0; i < count; ++i) {
                        gchar* name = gdk_atom_name(atoms[i]);
                        (*holder)->targets.emplace_back(name);
                        g_free(name);
                    }
                } catch (...) {
                }
            },
            new std::shared_ptr<PendingRead>(listed));
        pump_until([&] { return listed->answered; }, kReadDeadline);
        if (!listed->answered) {
            m_reading = false;
            return fail("the clipboard owner did not answer in time");
        }

        ClipboardSnapshot snapshot;
        bool stalled = false;
        for (const std::string& target : reading_order(listed->targets)) {
            if (stalled) {
                snapshot.left_out.push_back(target);
                continue;
            }
            auto read = read_target(target);
            stalled = !read->answered;
            // Only byte data is kept, as on X11; a Wayland owner sends nothing else.
            if (!read->answered || read->refused || read->format != 8 ||
                snapshot.bytes() + read->bytes.size() > max_bytes) {
                snapshot.left_out.push_back(target);
                continue;
            }
            snapshot.items.push_back({target, std::move(read->bytes)});
        }
        m_reading = false;
        if (stalled && snapshot.items.empty())
            return fail("the clipboard owner did not answer in time");
        return snapshot;
    }

    Result<ClipboardStamp, ClipboardFailure> write_clipboard(const ClipboardSnapshot& snapshot) override
    {
        if (!panel_has_focus())
            return ClipboardFailure::HeldByAnotherParty;
        std::vector<std::string> targets;
        targets.reserve(snapshot.items.size());
        std::vector<GtkTargetEntry> entries;
        for (std::size_t i = 0; i < snapshot.items.size(); ++i) {
            const std::string& target = snapshot.items[i].format;
            if (target.empty() || is_meta_target(target) ||
                std::find(targets.begin(), targets.end(), target) != targets.end())
                continue;
            targets.push_back(target);
            entries.push_back({const_cast<gchar*>(targets.back().c_str()), 0, static_cast<guint>(kInfoSnapshot + i)});
        }
        if (entries.empty())
            return empty_clipboard();
        return take_clipboard(new Offer{this, {}, ClipboardPrivacy::Ordinary, ++m_serial, snapshot}, entries);
    }

    Result<ClipboardStamp, ClipboardFailure> write_clipboard_text(std::string_view utf8,
                                                                  ClipboardPrivacy privacy) override
    {
        // Readers of Unicode text stop at the first NUL; store what they would see.
        utf8 = utf8.substr(0, utf8.find('\0'));
        if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr))
            return ClipboardFailure::CouldNotPlaceText;
        // The compositor takes the clipboard only from the client that holds the keyboard focus
        // (and, under wlroots, only with an input serial newer than the current selection's), and
        // says nothing when it drops a request: set_selection has no reply, and GTK's call returns
        // TRUE either way (measured under sway: TRUE, and no selection afterwards). So the focus
        // is asked first, and a write without it is a clipboard we could not take over.
        if (!panel_has_focus())
            return ClipboardFailure::HeldByAnotherParty;
        auto* offer = new Offer{this, std::string(utf8), privacy, ++m_serial, std::nullopt};
        return take_clipboard(offer, privacy == ClipboardPrivacy::Private ? m_secret_targets : m_text_targets);
    }

    bool clipboard_unchanged_since(ClipboardStamp stamp) override
    {
        if (m_emptied_serial != 0 && stamp.value == m_emptied_serial)
            return !m_offer && !m_changed_since_emptied;
        return m_offer && m_offer->serial == stamp.value;
    }

    bool clipboard_requested_since(ClipboardStamp stamp) override { return m_requested.contains(stamp.value); }

    std::size_t send_keys(std::span<const KeyRecord> records) override
    {
        if (records.empty())
            return 0;
        hand_focus_back();
        const std::size_t taken = m_keyboard.send(records);
        if (!m_hidden.empty() && !m_show_pending) {
            m_show_pending = true;
            m_tasks.run_after(kShowAgainAfter, [this] {
                m_show_pending = false;
                show_hidden();
            });
        }
        return taken;
    }

    std::uint64_t extended_style(NativeWindow window) override
    {
        GtkWindow* window_of_ours = ours(window);
        return window_of_ours && !gtk_window_get_accept_focus(window_of_ours) ? kStyleNoActivate : 0;
    }

    void set_extended_style(NativeWindow window, std::uint64_t style) override
    {
        // Kept in GTK's own flag so that extended_style() reads back what the page set; on
        // Wayland GTK passes it to no compositor, so the panel still takes the focus when clicked.
        if (GtkWindow* window_of_ours = ours(window)) {
            const bool accept = (style & kStyleNoActivate) == 0;
            if (gtk_window_get_accept_focus(window_of_ours) != accept)
                gtk_window_set_accept_focus(window_of_ours, accept);
        }
    }

    void bring_to_foreground(NativeWindow window) override
    {
        if (GtkWindow* window_of_ours = ours(window))
            gtk_window_present(window_of_ours);
    }

private:
    std::vector<GtkWindow*> our_toplevels() const
    {
        std::vector<GtkWindow*> found;
        GList* list = gtk_window_list_toplevels();
        for (GList* item = list; item; item = item->next) {
            auto* window = GTK_WINDOW(item->data);
            if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
                gtk_widget_get_display(GTK_WIDGET(window)) == m_display)
                found.push_back(window);
        }
        g_list_free(list);
        return found;
    }

    // The window is one of our toplevels: only then is its id dereferenced as a GtkWindow.
    GtkWindow* ours(NativeWindow window) const
    {
        for (GtkWindow* candidate : our_toplevels())
            if (reinterpret_cast<std::uintptr_t>(candidate) == window.id)
                return candidate;
        return nullptr;
    }

    // GTK's keyboard focus, not the toplevel's "activated" state: the compositor hands the
    // clipboard to the client with the keyboard focus, and a seat without a keyboard activates a
    // window that still may not write (measured under sway: GTK's write then leaves no selection).
    static bool holds_focus(GtkWindow* window) { return gtk_window_is_active(window); }

    bool panel_has_focus() const
    {
        const auto windows = our_toplevels();
        return std::any_of(windows.begin(), windows.end(), &GnomeDesktop::holds_focus);
    }

    // Hides our shown toplevels and waits (bounded) until the compositor has taken the focus
    // from them, so that it has handed it to the window beneath before the keys arrive.
    void hand_focus_back()
    {
        std::vector<GtkWindow*> shown;
        for (GtkWindow* window : our_toplevels())
            if (gtk_widget_get_visible(GTK_WIDGET(window)))
                shown.push_back(window);
        if (shown.empty())
            return;
        // The focused one is shown last, so that it has the focus when the panel is back.
        std::stable_partition(shown.begin(), shown.end(), [](GtkWindow* w) { return !holds_focus(w); });
        for (GtkWindow* window : shown) {
            m_hidden.push_back(GTK_WINDOW(g_object_ref(window)));
            gtk_widget_hide(GTK_WIDGET(window));
        }
        // A roundtrip: the compositor has seen the windows go before we start waiting for its answer.
        gdk_display_sync(m_display);
        pump_until([&] { return !panel_has_focus(); }, kFocusLeaveBound);
    }

    void show_hidden()
    {
        auto hidden = std::exchange(m_hidden, {});
        const auto alive = our_toplevels();
        for (GtkWindow* window : hidden) {
            // A window destroyed meanwhile has left the toplevel list; it is not brought back.
            if (std::find(alive.begin(), alive.end(), window) != alive.end())
                gtk_window_present(window);
            g_object_unref(window);
        }
    }

    std::shared_ptr<PendingRead> read_target(const std::string& target)
    {
        auto read = std::make_shared<PendingRead>();
        gtk_clipboard_request_contents(
            m_clipboard, gdk_atom_intern(target.c_str(), FALSE),
            [](GtkClipboard*, GtkSelectionData* data, gpointer user_data) noexcept {
                auto holder = take(user_data);
                try {
                    PendingRead& answer = **holder;
                    answer.answered = true;
                    const gint length = gtk_selection_data_get_length(data);
                    if (length < 0) {
                        answer.refused = true;
                        return;
                    }
                    answer.format = gtk_selection_data_get_format(data);
                    answer.bytes.assign(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                                        static_cast<std::size_t>(length));
                } catch (...) {
                }
            },
            new std::shared_ptr<PendingRead>(read));
        pump_until([&] { return read->answered; }, kReadDeadline);
        return read;
    }

    Result<ClipboardStamp, ClipboardFailure> take_clipboard(Offer* offer, const std::vector<GtkTargetEntry>& targets)
    {
        if (!gtk_clipboard_set_with_data(m_clipboard, targets.data(), static_cast<guint>(targets.size()),
                                         &GnomeDesktop::provide, &GnomeDesktop::release, offer)) {
            delete offer;
            return ClipboardFailure::HeldByAnotherParty;
        }
        m_offer = offer;
        m_emptied_serial = 0;
        return ClipboardStamp{offer->serial};
    }

    // The clipboard held nothing before: leave it holding nothing. Only our own content can be
    // taken away; another client's stays.
    Result<ClipboardStamp, ClipboardFailure> empty_clipboard()
    {
        if (!m_offer)
            return ClipboardFailure::HeldByAnotherParty;
        gtk_clipboard_clear(m_clipboard);  // lets go of our offer (GTK calls `release`)
        m_offer = nullptr;
        m_emptied_serial = ++m_serial;
        m_changed_since_emptied = false;
        if (!m_owner_change)
            m_owner_change = g_signal_connect(m_clipboard, "owner-change", G_CALLBACK(&GnomeDesktop::owner_changed), this);
        return ClipboardStamp{m_emptied_serial};
    }

    static void owner_changed(GtkClipboard*, GdkEvent*, gpointer user_data) noexcept
    {
        auto* self = static_cast<GnomeDesktop*>(user_data);
        if (!self->m_offer)
            self->m_changed_since_emptied = true;
    }

    ClipboardSnapshot own_snapshot(std::size_t max_bytes) const
    {
        ClipboardSnapshot snapshot;
        if (m_offer->snapshot) {
            for (const ClipboardItem& item : m_offer->snapshot->items)
                keep_within(snapshot, item, max_bytes);
            return snapshot;
        }
        for (const char* format : {"text/plain;charset=utf-8", "UTF8_STRING"})
            keep_within(snapshot, {format, m_offer->text}, max_bytes);
        if (m_offer->privacy == ClipboardPrivacy::Private)
            keep_within(snapshot, {kPasswordHintTarget, "secret"}, max_bytes);
        return snapshot;
    }

    void note_request(std::uint64_t serial)
    {
        m_requested.insert(serial);
        while (m_requested.size() > 64)
            m_requested.erase(m_requested.begin());
    }

    static void provide(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user_data) noexcept
    {
        try {
            const auto* offer = static_cast<const Offer*>(user_data);
            // A read of our own (through GTK, from this process) is nobody else's request.
            if (offer->desktop && !offer->desktop->m_reading)
                offer->desktop->note_request(offer->serial);
            if (offer->snapshot && info >= kInfoSnapshot && info - kInfoSnapshot < offer->snapshot->items.size()) {
                const ClipboardItem& item = offer->snapshot->items[info - kInfoSnapshot];
                gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                       reinterpret_cast<const guchar*>(item.bytes.data()),
                                       static_cast<gint>(item.bytes.size()));
            } else if (info == kInfoPasswordHint) {
                static const char kSecret[] = "secret";
                gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                       reinterpret_cast<const guchar*>(kSecret), sizeof kSecret - 1);
            } else if (!offer->snapshot) {
                gtk_selection_data_set_text(data, offer->text.data(), static_cast<gint>(offer->text.size()));
            }
        } catch (...) {
        }
    }

    static void release(GtkClipboard*, gpointer user_data) noexcept
    {
        auto* offer = static_cast<Offer*>(user_data);
        if (offer->desktop && offer->desktop->m_offer == offer)
            offer->desktop->m_offer = nullptr;
        delete offer;
    }

    GtkClipboard* m_clipboard;
    gnome::PortalKeyboard m_keyboard;

    std::vector<GtkTargetEntry> m_text_targets, m_secret_targets;
    std::array<GtkTargetEntry*, 2> m_tables{};
    std::array<gint, 2> m_table_sizes{};

    Offer* m_offer = nullptr;
    std::uint64_t m_serial = 0;
    std::uint64_t m_emptied_serial = 0;
    bool m_changed_since_emptied = false;
    gulong m_owner_change = 0;
    std::set<std::uint64_t> m_requested;
    bool m_reading = false;

    std::vector<GtkWindow*> m_hidden;  // hidden for a paste, each with a reference of ours
    bool m_show_pending = false;
};

}  // namespace

std::unique_ptr<Desktop> make_gnome_desktop()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display))
        return nullptr;
    return std::make_unique<GnomeDesktop>(display);
}

}  // namespace orvella::platform
