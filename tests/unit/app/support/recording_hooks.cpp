// Recording doubles of the panel's toolkit hooks (the GTK ones need a real web view).
#include "unit/app/support/recording_hooks.h"

#include "app/panel_setup.h"

namespace orvella::app {

namespace testing {
std::vector<std::string>& installed_hooks()
{
    static std::vector<std::string> hooks;
    return hooks;
}
}  // namespace testing

void install_microphone_rule(const host::AppHandle&, std::string_view webview_label)
{
    testing::installed_hooks().push_back("microphone:" + std::string(webview_label));
}

void install_minimize_interception(const host::AppHandle& app, std::string_view window_label)
{
    // The handle must already be stored when interception can start.
    const bool stored = AppHandleSlot::process().get() != nullptr;
    (void)app;
    testing::installed_hooks().push_back("minimize:" + std::string(window_label) + (stored ? "" : " (slot empty)"));
}

}  // namespace orvella::app
