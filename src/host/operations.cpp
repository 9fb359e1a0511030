// The host's operation table; filled in with the access policy.
#include "host/operations.h"

namespace orvella::host {

std::span<const HostOperation> host_operations() { return {}; }

std::string_view area_name(HostArea area)
{
    switch (area) {
    case HostArea::Window: return "window";
    case HostArea::WebView: return "webview";
    case HostArea::Event: return "event";
    case HostArea::App: return "app";
    case HostArea::Path: return "path";
    case HostArea::Image: return "image";
    case HostArea::Resources: return "resources";
    case HostArea::Menu: return "menu";
    case HostArea::Tray: return "tray";
    }
    return "";
}

}  // namespace orvella::host
