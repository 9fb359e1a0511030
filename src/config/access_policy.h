// The access policy: which page, in which window, may call which command.
#pragma once

//  Built once at start-up from constant data (the program's permission manifest, the host's
//  operation table and the capability "desktop-prod"), then owned by the host and only read.
//  Reading is thread-safe: nothing writes after construction.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "url/url.h"
#include "url/url_pattern.h"

namespace orvella::config {

// How the host classifies the page behind a call.
struct CallOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    url::Url address;  // meaningful for Remote only: the page's current address

    static CallOrigin local() { return {}; }
    static CallOrigin remote(url::Url page) { return {Kind::Remote, std::move(page)}; }
};

struct RemotePattern {
    std::string text;
    url::UrlPattern compiled;
};

struct OriginRule {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::optional<RemotePattern> pattern;  // Remote only

    bool matches(const CallOrigin& origin) const;
};

struct AllowEntry {
    OriginRule origin;
    std::vector<std::string> window_labels;   // glob patterns
    std::vector<std::string> webview_labels;  // glob patterns
};

using CommandTable = std::map<std::string, std::vector<AllowEntry>, std::less<>>;

// "Command " + name + " not allowed by ACL"
std::string refusal_text(std::string_view command);

class AccessPolicy;
// Fails only when a remote pattern does not compile.
Result<AccessPolicy> make_access_policy();

class AccessPolicy {
public:
    // The admitted entries (never empty), or the refusal text.
    Result<std::vector<const AllowEntry*>> check(std::string_view command, std::string_view window_label,
                                                 std::string_view webview_label, const CallOrigin& origin) const;

    // True when some origin rule held for the window label admits the origin: the rule the
    // microphone permission follows.
    bool admits_origin(std::string_view window_label, const CallOrigin& origin) const;

    const CommandTable& allow_table() const { return m_allow; }
    const CommandTable& deny_table() const { return m_deny; }

private:
    friend Result<AccessPolicy> make_access_policy();
    AccessPolicy() = default;
    CommandTable m_allow;
    CommandTable m_deny;
};

}  // namespace orvella::config
