// Shared set-up for the GTK menu and tray tests: one Xvfb + openbox session per process with GTK
// on it, a recorder of what the menus and tray report, menu views, and a look into GTK menus.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/menus.h"
#include "x_session.h"

namespace orvella::gtktest {

using namespace std::chrono_literals;
using x11test::pump;
using x11test::pump_until;

// Starts the session (and GTK on it) for the first test and keeps it for the process. Started
// from a test, so a missing Xvfb is a failed test rather than a skipped one.
inline bool ensure_session(std::string& why)
{
    static std::unique_ptr<x11test::XSession> session;
    static std::string failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        x11test::SessionOptions options;
        options.browser_handler = false;
        session = x11test::XSession::start(options, failure);
        if (session && !gtk_init_check(nullptr, nullptr)) {
            failure = "GTK cannot open " + session->display();
            session.reset();
        }
    }
    why = failure;
    return session != nullptr;
}

// Everything the menus and tray report, in order.
struct Recorder {
    std::vector<std::pair<std::uint64_t, std::string>> chosen;
    std::vector<std::pair<std::uint64_t, host::TrayClick>> clicks;

    host::MenuEvents events()
    {
        host::MenuEvents out;
        out.chosen = [this](std::uint64_t item, std::string window) { chosen.emplace_back(item, std::move(window)); };
        out.clicked = [this](std::uint64_t tray, const host::TrayClick& click) { clicks.emplace_back(tray, click); };
        return out;
    }
};

inline host::MenuView item(std::uint64_t rid, host::MenuKind kind, std::string text)
{
    host::MenuView view;
    view.rid = rid;
    view.kind = kind;
    view.text = std::move(text);
    return view;
}

inline host::MenuView menu(std::uint64_t rid, std::vector<host::MenuView> items)
{
    host::MenuView view = item(rid, host::MenuKind::Menu, "");
    view.items = std::move(items);
    return view;
}

inline std::vector<GtkWidget*> children(GtkWidget* container)
{
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* it = list; it != nullptr; it = it->next)
        out.push_back(GTK_WIDGET(it->data));
    g_list_free(list);
    return out;
}

// The texts an item shows, in order (its own text, then its accelerator); none for a separator.
inline std::vector<std::string> item_texts(GtkWidget* item)
{
    std::vector<std::string> out;
    GtkWidget* face = gtk_bin_get_child(GTK_BIN(item));
    if (face == nullptr || !GTK_IS_CONTAINER(face))
        return out;
    for (GtkWidget* part : children(face)) {
        if (GTK_IS_LABEL(part))
            out.emplace_back(gtk_label_get_text(GTK_LABEL(part)));
    }
    return out;
}

// The first text of each item of a menu: what a user reads down the menu.
inline std::vector<std::string> menu_texts(GtkWidget* menu)
{
    std::vector<std::string> out;
    for (GtkWidget* entry : children(menu)) {
        const auto texts = item_texts(entry);
        out.push_back(texts.empty() ? "---" : texts.front());
    }
    return out;
}

// GTK menus on screen now, whoever shows them.
inline std::vector<GtkWidget*> shown_menus()
{
    std::vector<GtkWidget*> out;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
        if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(child))
            out.push_back(child);
    }
    g_list_free(toplevels);
    return out;
}

// A window of the toolkit's own, shown and mapped, standing in for the panel.
inline GtkWidget* shown_window()
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
    gtk_window_move(GTK_WINDOW(window), 40, 40);
    gtk_widget_show_all(window);
    pump_until([&] { return gtk_widget_get_mapped(window) != FALSE; }, 5s);
    gtk_window_present(GTK_WINDOW(window));
    pump(150ms);  // the window manager's reparenting and focus
    return window;
}

}  // namespace orvella::gtktest
