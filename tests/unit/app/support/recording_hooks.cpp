// Recording doubles of the panel's toolkit hooks (the GTK ones need a real web view).
#include "unit/app/support/recording_hooks.h"

namespace orvella::app::testing {

std::vector<std::string>& installed_hooks()
{
    static std::vector<std::string> hooks;
    return hooks;
}

PanelHooks recording_hooks()
{
    PanelHooks hooks;
    hooks.install_microphone_rule = [](const host::AppHandle&, std::string_view webview_label) {
        installed_hooks().push_back("microphone:" + std::string(webview_label));
    };
    hooks.install_minimize_interception = [](const host::AppHandle&, std::string_view window_label) {
        // The handle must already be stored when interception can start.
        const bool stored = AppHandleSlot::process().get() != nullptr;
        installed_hooks().push_back("minimize:" + std::string(window_label) + (stored ? "" : " (slot empty)"));
    };
    return hooks;
}

}  // namespace orvella::app::testing
