// Panel setup, the application-handle slot, the collapse event and the microphone decision.
#include "app/panel_setup.h"

#include <algorithm>

#include "config/app_config.h"

namespace orvella::app {

// The function-local static is built on the first call, and the language makes that first call
// safe when threads race for it.
AppHandleSlot& AppHandleSlot::process()
{
    // Never destroyed: the handle must stay valid while the process ends.
    static AppHandleSlot* const slot = new AppHandleSlot;
    return *slot;
}

// Runs for slots other than the process one, such as a slot a caller makes for itself. An empty
// slot deletes a null pointer, which does nothing.
AppHandleSlot::~AppHandleSlot() { delete m_handle.load(std::memory_order_acquire); }

bool AppHandleSlot::store(const host::AppHandle& handle)
{
    // Spares the copy in the usual repeat call. The exchange below still decides, since another
    // thread may fill the slot after this check.
    if (get() != nullptr)
        return false;
    auto* copy = new host::AppHandle(handle);
    const host::AppHandle* expected = nullptr;
    // The copy is complete before its pointer is published, and the release half of this exchange
    // pairs with the acquire load in get(), so a reader sees null or a finished handle. A caller
    // that loses the race deletes its own copy, which no reader has seen.
    if (!m_handle.compare_exchange_strong(expected, copy, std::memory_order_acq_rel)) {
        delete copy;
        return false;
    }
    return true;
}

void emit_collapse_to_pill(const AppHandleSlot& slot)
{
    const host::AppHandle* app = slot.get();
    if (app == nullptr)
        return;
    (void)app->emit(kCollapseEvent, nullptr);
}

void emit_collapse_to_pill() { emit_collapse_to_pill(AppHandleSlot::process()); }

bool microphone_admitted(const host::AppHandle& app, const std::optional<std::string>& page_address)
{
    if (!page_address)
        return false;
    // An address that is missing, or that the host cannot classify, is refused before the policy
    // is asked.
    const std::optional<config::CallOrigin> origin = app.classify(*page_address);
    if (!origin)
        return false;
    return app.policy().admits_origin(config::kPanelLabel, *origin);
}

bool microphone_admitted(const host::AppHandle& app, const std::optional<std::string>& page_address,
                         const std::optional<std::string>& top_address)
{
    // A missing top address refuses the request even when the requesting page is admitted.
    return microphone_admitted(app, page_address) && microphone_admitted(app, top_address);
}

Status setup_panel(host::AppHandle& app, const PanelHooks& hooks, AppHandleSlot& slot)
{
    const std::optional<host::WebViewRef> panel = app.webview(config::kPanelLabel);
    if (!panel)
        return {};
    // The hooks are installed only if each web view in the window carries the window's own label.
    // With window "a", views {"a"} pass, while {"a", "b"} end the setup here, still as a success
    // and with the slot unfilled.
    const std::vector<std::string> views = app.webviews_of_window(panel->window_label);
    if (std::any_of(views.begin(), views.end(), [&](const std::string& v) { return v != panel->window_label; }))
        return {};

    if (hooks.install_microphone_rule)
        hooks.install_microphone_rule(app, panel->label);
    // The handle is in the slot before any minimize can be intercepted.
    slot.store(app);
    if (hooks.install_minimize_interception)
        hooks.install_minimize_interception(app, panel->window_label);
    return {};
}

Status setup_panel(host::AppHandle& app, const PanelHooks& hooks)
{
    return setup_panel(app, hooks, AppHandleSlot::process());
}

}  // namespace orvella::app
