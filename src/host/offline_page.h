// Our own page for a panel whose page could not be loaded: the kinds of failure with their Polish
// texts, the retry schedule, the page's HTML, what the page may call, and the state per web view.
#pragma once

//  Backends translate their engine's error into a LoadFailure, show the offline page (served at
//  kOfflinePageAddress from the host's own scheme, its HTML from OfflinePages::page), run the
//  retry timer OfflinePages::failed answers, and tell it when the page loads again. Everything
//  else is decided here, the same on every platform.
//
//  Threading: OfflinePages is used on the user-interface thread only; the free functions are
//  pure. Lifetime: OfflinePages lives in HostCore; a retry it holds is the backend's and must
//  stay callable while the backend's web view lives (the backend forgets it when the view goes).

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvella::host {

enum class LoadFailureKind {
    NoInternet,           // no network, or the name could not be resolved
    ServerUnreachable,    // the connection was refused, reset or closed
    Certificate,          // the server's certificate is not trusted, or TLS failed
    ProxyAuthentication,  // the proxy asks for credentials
    Timeout,              // no answer within kLoadTimeout (ours) or the engine's own limit
    ServerError,          // the top document was answered with a 5xx status
    Other,                // any other failure of the top document
};

struct LoadFailure {
    LoadFailureKind kind = LoadFailureKind::Other;
    int http_status = 0;  // ServerError only
    friend bool operator==(const LoadFailure&, const LoadFailure&) = default;
};

// The top document answered with `status`: a failure to load for a server error (500-599), no
// value for anything else (a 404 is the service's own page to show).
std::optional<LoadFailure> failure_of_http_status(int status);
// The short Polish sentence the offline page shows for the failure.
std::string failure_text(const LoadFailure& failure);
// A word for the log ("no-internet", "server-error", ...): never an address.
std::string_view failure_kind_name(LoadFailureKind kind);
// The support log's line for a failed load: its kind and status, never an address.
std::string failure_log_line(const LoadFailure& failure);

// How long a top document may take to answer before the backend gives it up as a Timeout.
inline constexpr std::chrono::milliseconds kLoadTimeout{20000};

// Where the offline page is served: the host's own scheme, so it is local content.
inline constexpr std::string_view kOfflinePagePath = "/offline";
inline constexpr std::string_view kOfflinePageAddress = "orvella://localhost/offline";
// True for the offline page's address (any query or fragment): the page the core restricts.
bool is_offline_page_address(std::string_view address);

// The one operation that only the offline page may call: load the panel's page again.
inline constexpr std::string_view kRetryCommand = "offline.retry";
// The offline page's calls: the window acts its buttons and drag region make, and the retry.
// Everything else (the panel's own commands above all) is refused to it, local content though
// it is.
bool offline_page_may_call(std::string_view command);

// The delays between automatic retries: 2 s, doubling, at most 60 s; back to 2 s on reset (the
// page loaded, or the network or the computer came back).
class RetrySchedule {
public:
    using Duration = std::chrono::milliseconds;
    static constexpr Duration kFirst{2000};
    static constexpr Duration kLongest{60000};

    // The delay before the next attempt; each call doubles the one after.
    Duration next();
    void reset() { m_next = kFirst; }

private:
    Duration m_next = kFirst;
};

// The offline page: the panel's look, a drag region, minimize and close, the failure's text, a
// countdown to the next attempt and a retry button.
std::string offline_page_html(const LoadFailure& failure, std::chrono::milliseconds retry_in);

// The offline state of each web view the backend reports on.
class OfflinePages {
public:
    using Retry = std::function<void()>;

    // How the backend loads the web view's page again (HostCore::page_address).
    void set_retry(std::string_view webview, Retry retry);
    // The web view has gone: its state and its retry with it.
    void forget(std::string_view webview);

    // A top-document load of the web view failed: remembers the failure for the page it shows
    // next, and answers the delay after which the backend retries by itself.
    RetrySchedule::Duration failed(std::string_view webview, const LoadFailure& failure);
    // The web view's page loaded: the schedule starts over.
    void loaded(std::string_view webview);
    // True while the web view's last load failed and no page has loaded since.
    bool failing(std::string_view webview) const;
    // The offline page of the web view's last failure (a generic one when it has none).
    std::string page(std::string_view webview) const;

    // Loads the page again now (the retry button). Fails when the backend gave no retry.
    Status retry(std::string_view webview);
    // The network or the computer came back: a failing web view retries now, its schedule
    // starting over. Nothing happens to a web view that shows its page.
    void connectivity_returned(std::string_view webview);

private:
    struct View {
        Retry retry;
        RetrySchedule schedule;
        std::optional<LoadFailure> failure;  // the last one, while failing
        RetrySchedule::Duration next{0};     // the delay the page counts down
    };
    std::map<std::string, View, std::less<>> m_views;
};

}  // namespace orvella::host
