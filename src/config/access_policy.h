// The access policy: which page, in which window, may call which command.
#pragma once

//  Built once at start-up from constant data (the program's permission manifest, the host's
//  operation table and the capability "desktop-prod"), then owned by the host and only read.
//  Reading is thread-safe: nothing writes after construction. Entries returned by check()
//  point into the policy and live as long as it does.

#include <map>
#include <optional>
#include <span>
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

    // A local rule admits only local content; a remote rule only a remote page its pattern matches.
    bool matches(const CallOrigin& origin) const;
};

struct AllowEntry {
    OriginRule origin;
    std::vector<std::string> window_labels;   // glob patterns
    std::vector<std::string> webview_labels;  // glob patterns
};

using CommandTable = std::map<std::string, std::vector<AllowEntry>, std::less<>>;

// One permission: the commands it allows and those it denies.
struct PermissionDef {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// The names of the program's own commands (the command table's, commands::command_names()):
// the policy is told them, so it never keeps a list of its own.
using OwnCommands = std::span<const std::string_view>;

// The program's own permissions, by identifier: "allow-<command>" and "deny-<command>" per own
// command (underscores as hyphens), and no default set, so nothing here is granted unless a
// capability names it.
using PermissionManifest = std::map<std::string, PermissionDef, std::less<>>;
PermissionManifest make_permission_manifest(OwnCommands own_commands);
// "allow-<command>", underscores as hyphens.
std::string own_allow_permission(std::string_view command);

// A named set of permissions; a member names a permission or another set.
struct PermissionSet {
    std::string identifier;
    std::vector<std::string> members;
};

// The host's own permissions, derived from its operation table: "<area>:allow-<op>" and
// "<area>:deny-<op>" per operation, "<area>:default" per area, and "host:default" gathering
// every area's default set.
struct HostPermissions {
    std::map<std::string, PermissionDef, std::less<>> permissions;
    std::map<std::string, PermissionSet, std::less<>> sets;
};
HostPermissions make_host_permissions();

// Ties permissions to windows and page origins.
struct CapabilityGrant {
    std::string identifier;
    std::vector<std::string> window_labels;   // glob patterns
    std::vector<std::string> webview_labels;  // glob patterns
    bool local_content = false;
    std::vector<std::string> remote_patterns;  // URL Pattern constructor strings, in order
    std::vector<std::string> permissions;      // permission identifiers and set identifiers
};

// "desktop-prod": the panel window, local content and the service's https hosts, granted the
// host's default set, nine window permissions and every own command.
CapabilityGrant desktop_prod_capability(OwnCommands own_commands);

// "Command " + name + " not allowed by ACL"
std::string refusal_text(std::string_view command);

class AccessPolicy;
// The program's policy over its own commands. Fails only when a remote pattern does not compile.
Result<AccessPolicy> make_access_policy(OwnCommands own_commands);
// Derives the tables from the given capabilities. Fails when a pattern does not compile, or a
// capability names a permission or set that does not exist, or sets contain each other.
Result<AccessPolicy> build_access_policy(const std::vector<CapabilityGrant>& capabilities,
                                         PermissionManifest manifest, HostPermissions host);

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
    const PermissionManifest& manifest() const { return m_manifest; }
    const HostPermissions& host_permissions() const { return m_host; }

private:
    friend Result<AccessPolicy> build_access_policy(const std::vector<CapabilityGrant>&, PermissionManifest,
                                                    HostPermissions);
    AccessPolicy() = default;
    CommandTable m_allow;
    CommandTable m_deny;
    PermissionManifest m_manifest;
    HostPermissions m_host;
};

}  // namespace orvella::config
