// One panel per user session: the start's decision and the running panel's answer to a later start.
#include "app/single_instance.h"

#include "config/app_config.h"

namespace orvella::app {

StartDecision InstanceGuard::decide(std::string_view identifier, std::string* note)
{
    if (!m_platform)
        return StartDecision::RunPanel;
    Result<InstanceRole> role = m_platform->claim(identifier, [this] { answer_request(); });
    if (!role) {
        if (note != nullptr)
            *note = "cannot tell whether another panel runs in this session (" + role.error()
                    + "); starting this one";
        return StartDecision::RunPanel;
    }
    return *role == InstanceRole::Secondary ? StartDecision::Exit : StartDecision::RunPanel;
}

void InstanceGuard::panel_ready(const host::AppHandle& app)
{
    m_app.emplace(app);
    if (m_pending) {
        m_pending = false;
        answer_request();
    }
}

void InstanceGuard::answer_request()
{
    // A start that came while this panel was still starting is answered once the page can hear it.
    if (!m_app || !m_platform) {
        m_pending = true;
        return;
    }
    come_forward(*m_platform, *m_app);
}

void come_forward(SingleInstance& platform, const host::AppHandle& app)
{
    platform.bring_forward(app, config::kPanelLabel);
    (void)app.emit(kExpandEvent, nullptr);
}

}  // namespace orvella::app
