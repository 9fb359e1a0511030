// Notification-area icons for the GTK backend: one indicator per tray resource, shown by a
// StatusNotifier host or, where none runs, in the XEmbed system tray.
#pragma once

//  What this does, and where it differs from the other platform: docs/platform-parity.md.
//
//  Lifetime and threading: owned by the GTK backend, GTK main thread only. Every icon it made
//  is taken out of the tray and its files deleted when it is removed or this object goes.

#include <cstdint>
#include <map>
#include <memory>

#include "host/image.h"
#include "host/menus.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkStatusIcon GtkStatusIcon;

namespace orvella::host::gtk {

struct TrayEntry;

class GtkTray final : public TrayBackend {
public:
    // program_icon: shown by icons the page gives no image (may be empty).
    GtkTray(MenuEvents events, RgbaImage program_icon);
    ~GtkTray() override;
    GtkTray(const GtkTray&) = delete;
    GtkTray& operator=(const GtkTray&) = delete;

    Status show(const TrayView& tray) override;
    void remove(std::uint64_t rid) override;

    // What the icon of that id is drawn with, for tests and diagnostics: its indicator, and the
    // XEmbed tray icon the indicator fell back to (null while a StatusNotifier host shows it).
    // Null for an unknown id.
    AppIndicator* indicator_of(std::uint64_t rid) const;
    GtkStatusIcon* fallback_of(std::uint64_t rid) const;

private:
    // The entry of the view's id, made (with its indicator) when there is none yet.
    Result<TrayEntry*> entry_for(const TrayView& view);

    MenuEvents m_events;
    RgbaImage m_program_icon;
    std::map<std::uint64_t, std::unique_ptr<TrayEntry>> m_entries;
};

}  // namespace orvella::host::gtk
