// When a web view's page process hangs or dies: reload it, wait, or give up and say so.
#include "host/renderer_recovery.h"

#include <string_view>

namespace orvella::host {

RendererRecovery::Action RendererRecovery::on_unresponsive()
{
    if (m_given_up)
        return {};
    // The report repeats while the hang lasts; reload once per hang, when it has lasted.
    if (++m_hang_reports != kHangReportsBeforeReload)
        return {};
    return {Kind::Reload, Duration{0}};
}

RendererRecovery::Action RendererRecovery::on_crash(Clock::time_point now)
{
    if (m_given_up)
        return {Kind::GiveUp, Duration{0}};
    m_hang_reports = 0;
    if (m_have_last_crash && now - m_last_crash > kCrashWindow)
        m_crashes = 0;
    m_have_last_crash = true;
    m_last_crash = now;
    if (m_crashes >= kCrashDelays.size()) {
        m_given_up = true;
        return {Kind::GiveUp, Duration{0}};
    }
    return {Kind::Reload, kCrashDelays[m_crashes++]};
}

void RendererRecovery::reset()
{
    m_hang_reports = 0;
    m_crashes = 0;
    m_have_last_crash = false;
    m_given_up = false;
}

std::string renderer_log_line(std::string_view window, RendererEvent event, RendererRecovery::Action action)
{
    std::string line = "window " + std::string(window) + ": ";
    switch (event) {
    case RendererEvent::Crashed: line += "the page's process crashed"; break;
    case RendererEvent::OutOfMemory: line += "the page's process was ended for using too much memory"; break;
    case RendererEvent::Unresponsive: line += "the page is not responding"; break;
    case RendererEvent::BrowserLost: line += "the web engine's main process ended"; break;
    }
    switch (action.kind) {
    case RendererRecovery::Kind::None:
        if (event == RendererEvent::BrowserLost)
            line += "; the web view is made anew";
        break;
    case RendererRecovery::Kind::Reload:
        line += action.delay.count() == 0 ? "; reloading" : "; reloading in " + std::to_string(action.delay.count()) + " ms";
        break;
    case RendererRecovery::Kind::GiveUp:
        line += "; given up after " + std::to_string(RendererRecovery::kCrashDelays.size())
                + " reloads within a minute: the failure page is shown, nothing is reloaded";
        break;
    }
    return line;
}

namespace {

// Only what HTML needs escaped: the address goes into an attribute and the text.
std::string escape_html(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string renderer_failure_page(std::string_view address)
{
    const std::string href = escape_html(address);
    return "<!doctype html><html lang=\"pl\"><head><meta charset=\"utf-8\"><title>Orvella</title>"
           "<style>html,body{margin:0;height:100%;background:transparent;font:14px system-ui,sans-serif}"
           "main{box-sizing:border-box;height:100%;padding:24px;border-radius:12px;background:#fff;color:#222}"
           "a{color:#0a58ca}</style></head><body><main data-orvella-drag-region>"
           "<h1 style=\"font-size:16px\">Panel przestal dzialac</h1>"
           "<p>Strona panelu kilka razy z rzedu zakonczyla sie bledem, wiec nie jest juz wczytywana "
           "ponownie.</p><p><a id=\"retry\" href=\""
        + href + "\">Wczytaj ponownie</a></p></main></body></html>";
}

}  // namespace orvella::host
