// The engine's floor for the side-by-side comparison: one GTK window of the panel's size with
// one WebKit web view on the address given, and nothing else. With options it turns on one
// engine setting at a time, so that each setting the panel might use gets a figure of its own
// against the same window with the engine's defaults.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Levers {
    bool cache_viewer = false;            // --cache-model=document-viewer
    bool no_page_cache = false;           // --no-page-cache (back/forward cache)
    bool acceleration_never = false;      // --hardware-acceleration=never
    unsigned memory_limit_mib = 0;        // --memory-limit=MiB (web and network processes)
};

bool parse(int argc, char** argv, Levers& levers, const char*& address)
{
    address = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cache-model=document-viewer")
            levers.cache_viewer = true;
        else if (arg == "--no-page-cache")
            levers.no_page_cache = true;
        else if (arg == "--hardware-acceleration=never")
            levers.acceleration_never = true;
        else if (arg.starts_with("--memory-limit="))
            levers.memory_limit_mib = static_cast<unsigned>(std::strtoul(arg.c_str() + 15, nullptr, 10));
        else if (!arg.starts_with("--") && address == nullptr)
            address = argv[i];
        else
            return false;
    }
    return address != nullptr;
}

WebKitMemoryPressureSettings* pressure_settings(unsigned limit_mib)
{
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, limit_mib);
    return settings;
}

}  // namespace

int main(int argc, char** argv)
{
    Levers levers;
    const char* address = nullptr;
    if (!parse(argc, argv, levers, address)) {
        std::fprintf(stderr, "usage: %s [--cache-model=document-viewer] [--no-page-cache] "
                             "[--hardware-acceleration=never] [--memory-limit=MiB] <address>\n",
                     argv[0]);
        return 2;
    }
    gtk_init(&argc, &argv);

    // The network process reads its settings when it starts: before any context exists.
    if (levers.memory_limit_mib != 0) {
        WebKitMemoryPressureSettings* network = pressure_settings(levers.memory_limit_mib);
        webkit_website_data_manager_set_memory_pressure_settings(network);
        webkit_memory_pressure_settings_free(network);
    }
    // Without a context lever the view gets the engine's default context, exactly as
    // webkit_web_view_new() would.
    WebKitWebContext* context = nullptr;
    if (levers.memory_limit_mib != 0) {
        WebKitMemoryPressureSettings* web = pressure_settings(levers.memory_limit_mib);
        context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", web, nullptr));
        webkit_memory_pressure_settings_free(web);
    } else {
        context = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
    }
    if (levers.cache_viewer)
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSettings* settings = webkit_settings_new();
    if (levers.no_page_cache)
        webkit_settings_set_enable_page_cache(settings, FALSE);
    if (levers.acceleration_never)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 340, 560);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address);
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
