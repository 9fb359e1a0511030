// The offline page: failure kinds and their texts, the retry schedule, the page and its state.
#include "host/offline_page.h"

#include <algorithm>
#include <array>

#include "url/url.h"

namespace orvella::host {

// Describes failed page loads in Polish texts, log lines and a self-contained offline page, and
// tracks per web view whether its page is failing and how long to wait before the next try.
// OfflinePages::failed() stores the failure and draws a wait from that view's schedule, page()
// renders the two, and loaded() clears the failure and resets the schedule. The waiting is left to
// the caller, which gets the duration back from failed(). retry() needs a callback given earlier
// through set_retry(). Of the HTTP statuses, 500 to 599 count as failures here.
std::optional<LoadFailure> failure_of_http_status(int status)
{
    if (status >= 500 && status <= 599)
        return LoadFailure{LoadFailureKind::ServerError, status};
    return std::nullopt;
}

std::string failure_text(const LoadFailure& failure)
{
    switch (failure.kind) {
    case LoadFailureKind::NoInternet: return "Brak połączenia z internetem.";
    case LoadFailureKind::ServerUnreachable: return "Nie można połączyć się z serwerem Orvella.";
    case LoadFailureKind::Certificate: return "Problem z certyfikatem bezpieczeństwa połączenia.";
    case LoadFailureKind::ProxyAuthentication: return "Serwer pośredniczący (proxy) wymaga logowania.";
    case LoadFailureKind::Timeout: return "Serwer Orvella nie odpowiada.";
    case LoadFailureKind::ServerError: {
        // Appended piece by piece: GCC 12 at -O3 misreads a chain of + on temporaries (-Wrestrict).
        std::string text = "Serwer Orvella zgłosił błąd (";
        text.append(std::to_string(failure.http_status));
        text.append(").");
        return text;
    }
    // Leaves the switch for the general text below, which also serves a value outside the
    // enumerators.
    case LoadFailureKind::Other: break;
    }
    return "Nie udało się wczytać panelu.";
}

std::string_view failure_kind_name(LoadFailureKind kind)
{
    switch (kind) {
    case LoadFailureKind::NoInternet: return "no-internet";
    case LoadFailureKind::ServerUnreachable: return "server-unreachable";
    case LoadFailureKind::Certificate: return "certificate";
    case LoadFailureKind::ProxyAuthentication: return "proxy-authentication";
    case LoadFailureKind::Timeout: return "timeout";
    case LoadFailureKind::ServerError: return "server-error";
    case LoadFailureKind::Other: break;
    }
    return "other";
}

std::string failure_log_line(const LoadFailure& failure)
{
    std::string line = "the page did not load (";
    line.append(failure_kind_name(failure.kind));
    // The status means something for this kind alone; a 503 gives `(server-error 503)`, a timeout
    // just `(timeout)`.
    if (failure.kind == LoadFailureKind::ServerError) {
        line.append(" ");
        line.append(std::to_string(failure.http_status));
    }
    line.append("); the offline page is shown");
    return line;
}

bool is_offline_page_address(std::string_view address)
{
    const auto parsed = url::parse(address);
    // Compares the parsed parts instead of the raw text, so an address that does not parse is
    // simply not the offline page.
    return parsed && parsed->scheme == "orvella" && parsed->host == "localhost" && parsed->pathname() == kOfflinePagePath;
}

bool offline_page_may_call(std::string_view command)
{
    // The drag region's double click asks for the maximize toggle, which leaves the fixed-size
    // panel as it is; without it every double click on the title would be a refused call.
    static constexpr std::array<std::string_view, 5> kAllowed = {
        "window.minimize", "window.close", "window.start_dragging", "window.internal_toggle_maximize", kRetryCommand};
    // The whole name must match, so a command that merely starts like an allowed one is refused.
    return std::find(kAllowed.begin(), kAllowed.end(), command) != kAllowed.end();
}

RetrySchedule::Duration RetrySchedule::next()
{
    const Duration now = m_next;
    // Doubles for the following call and stops at kLongest. Starting from 10 s under a limit of 60
    // s, successive calls would return 10, 20, 40, 60 and 60.
    m_next = std::min(m_next * 2, kLongest);
    return now;
}

std::string offline_page_html(const LoadFailure& failure, std::chrono::milliseconds retry_in)
{
    // The text is ours and holds nothing that needs escaping; no address ever goes in.
    const std::string seconds = std::to_string((retry_in.count() + 999) / 1000);
    // The page is built from three raw strings with two values between them, the failure text and
    // the seconds. Styles and script are inline, so showing it needs no further request.
    std::string html = R"HTML(<!doctype html>
<html lang="pl"><head><meta charset="utf-8"><title>Orvella</title>
<style>
:root{--bg:#f7f9fa;--card:#fff;--line:#dfe6ea;--text:#1f2d36;--muted:#627582;--accent:#1f7a8c;--accent-dark:#17606e;
font-family:"Inter","Cantarell","DejaVu Sans",system-ui,sans-serif;font-size:13px;color:var(--text)}
*{box-sizing:border-box}
html,body{margin:0;height:100%;background:transparent;overflow:hidden;user-select:none}
main{position:absolute;inset:0;display:flex;flex-direction:column;background:var(--bg);border:1px solid var(--line);border-radius:12px}
header{display:flex;align-items:center;height:40px;padding-right:6px;border-bottom:1px solid var(--line);background:var(--card);border-radius:12px 12px 0 0}
.drag{flex:1;display:flex;align-items:center;gap:8px;height:100%;padding-left:14px;cursor:grab;font-weight:600}
.logo{width:14px;height:14px;border-radius:50%;background:radial-gradient(circle at 35% 35%,#5fb3c2,var(--accent))}
.icon{width:28px;height:28px;border:0;border-radius:6px;background:transparent;color:var(--muted);font-size:16px;cursor:pointer}
.icon:hover{background:#eef2f4}
.card{margin:auto 12px;padding:20px 16px;background:var(--card);border:1px solid var(--line);border-radius:12px;text-align:center}
h1{font-size:15px;margin:0 0 8px}
p{margin:0 0 16px;color:var(--muted)}
#retry{padding:8px 18px;border:0;border-radius:8px;background:var(--accent);color:#fff;font:inherit;font-weight:600;cursor:pointer}
#retry:hover{background:var(--accent-dark)}
</style></head>
<body><main>
<header><div class="drag" data-orvella-drag-region><span class="logo"></span><span>Orvella</span></div>
<button id="minimize" class="icon" type="button" title="Zwiń" aria-label="Zwiń">&#8211;</button>
<button id="close" class="icon" type="button" title="Zamknij" aria-label="Zamknij">&#215;</button></header>
<section class="card" role="alert">
<h1 id="message">)HTML";
    html.append(failure_text(failure));
    html.append(R"HTML(</h1>
<p id="countdown"></p>
<button id="retry" type="button">Spróbuj ponownie</button>
</section></main>
<script>
(() => {
  const api = window.__ORVELLA__;
  const call = (command) => api ? api.invoke(command, {}).catch(() => {}) : Promise.resolve();
  document.getElementById('minimize').addEventListener('click', () => call('window.minimize'));
  document.getElementById('close').addEventListener('click', () => call('window.close'));
  const countdown = document.getElementById('countdown');
  const retry = () => { countdown.textContent = 'Łączenie…'; call('offline.retry'); };
  document.getElementById('retry').addEventListener('click', retry);
  // The panel itself retries when the time is up; the page only shows how long is left.
  let left = )HTML");
    // Lands in the script as a bare number, completing `let left = ` with the semicolon that opens
    // the next piece.
    html.append(seconds);
    // The script counts down for display and never calls for a retry at zero. With 0 seconds it
    // shows the connecting text at once and the first tick stops the timer.
    html.append(R"HTML(;
  const show = () => { countdown.textContent = left > 0 ? 'Ponowna próba za ' + left + ' s.' : 'Łączenie…'; };
  show();
  const timer = setInterval(() => { left -= 1; show(); if (left <= 0) clearInterval(timer); }, 1000);
})();
</script>
</body></html>
)HTML");
    return html;
}

void OfflinePages::set_retry(std::string_view webview, Retry retry)
{
    auto it = m_views.find(webview);
    // An entry may already exist because failed() creates one too; its failure and schedule are
    // kept and just the callback is replaced.
    if (it == m_views.end())
        it = m_views.emplace(std::string(webview), View{}).first;
    it->second.retry = std::move(retry);
}

// Drops the callback, failure and schedule together, so a later failure under the same name starts
// afresh.
void OfflinePages::forget(std::string_view webview)
{
    if (auto it = m_views.find(webview); it != m_views.end())
        m_views.erase(it);
}

RetrySchedule::Duration OfflinePages::failed(std::string_view webview, const LoadFailure& failure)
{
    auto it = m_views.find(webview);
    // A failure may be reported before set_retry(). The entry then has no callback, and retry()
    // refuses until one is given.
    if (it == m_views.end())
        it = m_views.emplace(std::string(webview), View{}).first;
    View& view = it->second;
    view.failure = failure;
    // The wait is stored as well as returned, so page() counts down the same time the caller was
    // told to wait. Calling next() again there would lengthen the schedule on a mere redraw.
    view.next = view.schedule.next();
    return view.next;
}

void OfflinePages::loaded(std::string_view webview)
{
    if (auto it = m_views.find(webview); it != m_views.end()) {
        // The callback stays, so the page can be loaded again after a later failure.
        it->second.failure.reset();
        it->second.schedule.reset();
    }
}

bool OfflinePages::failing(std::string_view webview) const
{
    const auto it = m_views.find(webview);
    return it != m_views.end() && it->second.failure.has_value();
}

std::string OfflinePages::page(std::string_view webview) const
{
    const auto it = m_views.find(webview);
    // With no failure on record the page still renders, with the text of a default LoadFailure and
    // the first wait of the schedule.
    if (it == m_views.end() || !it->second.failure)
        return offline_page_html(LoadFailure{}, RetrySchedule::kFirst);
    return offline_page_html(*it->second.failure, it->second.next);
}

Status OfflinePages::retry(std::string_view webview)
{
    const auto it = m_views.find(webview);
    // Whether the view is failing is not asked; having a callback is enough. The schedule is left
    // alone, so a retry by hand that fails again goes on to the next longer wait.
    if (it == m_views.end() || !it->second.retry)
    {
        std::string text = "the web view ";
        text.append(webview);
        text.append(" cannot load its page again");
        return fail(std::move(text));
    }
    // A copy: the retry may report a failure at once, and that may touch the map.
    const Retry retry = it->second.retry;
    retry();
    return {};
}

void OfflinePages::connectivity_returned(std::string_view webview)
{
    const auto it = m_views.find(webview);
    // A view whose page loaded is left as it is, so a returning connection does not reload a
    // working page.
    if (it == m_views.end() || !it->second.failure)
        return;
    // Must come before the retry: that may report a new failure at once, and failed() would then
    // take its wait from the schedule as it was before the reset.
    it->second.schedule.reset();
    (void)retry(webview);
}

}  // namespace orvella::host
