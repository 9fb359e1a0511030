// The application handle and the fatal exit: the portable surface program code uses.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host/host_core.h"
#include "host/web_view_host.h"

namespace orvella::host {

namespace {
// Holds the process's fatal exit and the AppHandle methods, which pass their work to the shared
// core or its backend. exit_fatal() writes its message to stderr, calls the reporter if
// set_fatal_reporter() has stored one, and ends the process. The reporter is atomic, so it can be
// set on one thread while another is exiting.
std::atomic<FatalReporter> g_fatal_reporter{nullptr};
}

void set_fatal_reporter(FatalReporter reporter) { g_fatal_reporter.store(reporter); }

void exit_fatal(std::string_view message)
{
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    // Flushed before the reporter runs, so the message is already out if the reporter hangs or
    // crashes.
    std::fflush(stderr);
    // Loaded once, so the pointer tested is the pointer called.
    if (FatalReporter reporter = g_fatal_reporter.load())
        reporter(message);
    // Ends at once with status 101, without running destructors or atexit handlers.
    std::_Exit(101);
}

Status AppHandle::emit(std::string_view event, const nlohmann::json& payload) const
{
    return m_core->emit(event, payload);
}

Status AppHandle::emit_to(std::string_view target, std::string_view event, const nlohmann::json& payload) const
{
    return m_core->emit_to(target, event, payload);
}

std::optional<WebViewRef> AppHandle::webview(std::string_view label) const
{
    auto window = m_core->backend().window_of_webview(label);
    if (!window)
        return std::nullopt;
    return WebViewRef{std::string(label), *window};
}

std::vector<std::string> AppHandle::webviews_of_window(std::string_view window_label) const
{
    std::vector<std::string> out;
    for (const std::string& label : m_core->backend().webview_labels()) {
        // An empty optional never equals a label, so a web view without a window is left out.
        if (m_core->backend().window_of_webview(label) == window_label)
            out.push_back(label);
    }
    return out;
}

Result<platform::NativeWindow> AppHandle::native_window(std::string_view window_label) const
{
    return m_core->backend().native_window(window_label);
}

Status AppHandle::with_platform_webview(std::string_view label, const std::function<void(void*)>& step) const
{
    return m_core->backend().with_platform_webview(label, step);
}

Status AppHandle::with_platform_window(std::string_view label, const std::function<void(void*)>& step) const
{
    return m_core->backend().with_platform_window(label, step);
}

std::optional<std::string> AppHandle::current_address(std::string_view webview_label) const
{
    return m_core->backend().current_address(webview_label);
}

std::optional<config::CallOrigin> AppHandle::classify(std::string_view address) const
{
    return m_core->classify(address);
}

const config::AccessPolicy& AppHandle::policy() const { return m_core->policy(); }
const config::AppConfig& AppHandle::config() const { return m_core->config(); }

}  // namespace orvella::host
