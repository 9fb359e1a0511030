// Derives the access policy's tables from the capability and checks page calls against them.
#include "config/access_policy.h"

#include <algorithm>
#include <set>

#include "config/app_config.h"
#include "config/build_settings.h"
#include "config/host_operations.h"
#include "url/glob.h"

namespace orvella::config {

namespace {

std::string hyphenated(std::string_view name)
{
    std::string out(name);
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& pattern) { return url::glob_match(pattern, label); });
}

bool labels_match(const AllowEntry& entry, std::string_view window_label, std::string_view webview_label)
{
    return any_glob_matches(entry.webview_labels, webview_label) || any_glob_matches(entry.window_labels, window_label);
}

// What one capability grants: its entries, made once and appended for every command reached.
struct CompiledCapability {
    const CapabilityGrant* grant;
    std::vector<AllowEntry> entries;
};

Result<CompiledCapability> compile_capability(const CapabilityGrant& grant)
{
    CompiledCapability out{&grant, {}};
    if (grant.local_content)
        out.entries.push_back(AllowEntry{OriginRule{OriginRule::Kind::Local, std::nullopt}, grant.window_labels,
                                         grant.webview_labels});
    for (const std::string& text : grant.remote_patterns) {
        auto compiled = url::UrlPattern::compile(text, url::PatternDefaults::Policy);
        if (!compiled)
            return fail("capability " + grant.identifier + ": remote pattern \"" + text
                        + "\" does not compile: " + compiled.error());
        out.entries.push_back(AllowEntry{
            OriginRule{OriginRule::Kind::Remote, RemotePattern{text, std::move(compiled).value()}},
            grant.window_labels, grant.webview_labels});
    }
    return out;
}

// Expands permission identifiers and sets, depth first in listed order, into the tables.
class Deriver {
public:
    Deriver(const PermissionManifest& manifest, const HostPermissions& host, CommandTable& allow, CommandTable& deny)
        : m_manifest(manifest), m_host(host), m_allow(allow), m_deny(deny)
    {
    }

    Status grant(const std::string& identifier, const CompiledCapability& capability)
    {
        if (auto set = m_host.sets.find(identifier); set != m_host.sets.end()) {
            if (!m_expanding.insert(identifier).second)
                return fail("permission set " + identifier + " contains itself");
            for (const std::string& member : set->second.members) {
                if (Status status = grant(member, capability); !status)
                    return status;
            }
            m_expanding.erase(identifier);
            return {};
        }
        const PermissionDef* permission = find_permission(identifier);
        if (!permission)
            return fail("capability " + capability.grant->identifier + " names unknown permission " + identifier);
        for (const std::string& command : permission->allow)
            append(m_allow[command], capability.entries);
        for (const std::string& command : permission->deny)
            append(m_deny[command], capability.entries);
        return {};
    }

private:
    const PermissionDef* find_permission(const std::string& identifier) const
    {
        if (auto it = m_host.permissions.find(identifier); it != m_host.permissions.end())
            return &it->second;
        if (auto it = m_manifest.find(identifier); it != m_manifest.end())
            return &it->second;
        return nullptr;
    }

    static void append(std::vector<AllowEntry>& list, const std::vector<AllowEntry>& entries)
    {
        list.insert(list.end(), entries.begin(), entries.end());
    }

    const PermissionManifest& m_manifest;
    const HostPermissions& m_host;
    CommandTable& m_allow;
    CommandTable& m_deny;
    std::set<std::string> m_expanding;
};

}  // namespace

bool OriginRule::matches(const CallOrigin& origin) const
{
    switch (kind) {
    case Kind::Local: return origin.kind == CallOrigin::Kind::Local;
    case Kind::Remote: return origin.kind == CallOrigin::Kind::Remote && pattern && pattern->compiled.matches(origin.address);
    }
    return false;
}

std::string own_allow_permission(std::string_view command) { return "allow-" + hyphenated(command); }

PermissionManifest make_permission_manifest(OwnCommands own_commands)
{
    PermissionManifest manifest;
    for (std::string_view command : own_commands) {
        const std::string allow = own_allow_permission(command);
        const std::string deny = "deny-" + hyphenated(command);
        manifest.emplace(allow, PermissionDef{allow, {std::string(command)}, {}});
        manifest.emplace(deny, PermissionDef{deny, {}, {std::string(command)}});
    }
    return manifest;
}

HostPermissions make_host_permissions()
{
    HostPermissions host;
    PermissionSet overall{std::string(kHostDefaultSet), {}};
    for (HostArea area : kHostAreas) {
        PermissionSet area_default{default_set_name(area), {}};
        for (const HostOperation& operation : host_operations()) {
            if (operation.area != area)
                continue;
            const std::string command = command_name(operation);
            const std::string allow = allow_permission(operation);
            const std::string deny = deny_permission(operation);
            host.permissions.emplace(allow, PermissionDef{allow, {command}, {}});
            host.permissions.emplace(deny, PermissionDef{deny, {}, {command}});
            if (operation.in_default_set)
                area_default.members.push_back(allow);
        }
        overall.members.push_back(area_default.identifier);
        host.sets.emplace(area_default.identifier, std::move(area_default));
    }
    host.sets.emplace(overall.identifier, std::move(overall));
    return host;
}

CapabilityGrant desktop_prod_capability(OwnCommands own_commands)
{
    CapabilityGrant grant;
    grant.identifier = std::string(kCapabilityId);
    grant.window_labels = {std::string(kPanelLabel)};
    grant.webview_labels = {};
    grant.local_content = true;
    // Scheme and host only: the policy's compile settings admit every path, query and
    // fragment on the default port, and nothing else.
    grant.remote_patterns = {std::string("https://") + build::kAppHost, std::string("https://") + build::kBaseDomain};
    grant.permissions = {
        std::string(kHostDefaultSet),
        "window:allow-scale-factor",
        "window:allow-outer-position",
        "window:allow-current-monitor",
        "window:allow-set-size",
        "window:allow-set-position",
        "window:allow-start-dragging",
        "window:allow-minimize",
        "window:allow-close",
        "window:allow-destroy",
    };
    for (std::string_view command : own_commands)
        grant.permissions.push_back(own_allow_permission(command));
    return grant;
}

std::string refusal_text(std::string_view command)
{
    std::string text = "Command ";
    text += command;
    text += " not allowed by ACL";
    return text;
}

Result<AccessPolicy> build_access_policy(const std::vector<CapabilityGrant>& capabilities,
                                         PermissionManifest manifest, HostPermissions host)
{
    AccessPolicy policy;
    policy.m_manifest = std::move(manifest);
    policy.m_host = std::move(host);
    Deriver deriver(policy.m_manifest, policy.m_host, policy.m_allow, policy.m_deny);
    for (const CapabilityGrant& grant : capabilities) {
        auto compiled = compile_capability(grant);
        if (!compiled)
            return compiled.failure();
        for (const std::string& permission : grant.permissions) {
            if (Status status = deriver.grant(permission, *compiled); !status)
                return status.failure();
        }
    }
    return policy;
}

Result<AccessPolicy> make_access_policy(OwnCommands own_commands)
{
    return build_access_policy({desktop_prod_capability(own_commands)}, make_permission_manifest(own_commands),
                               make_host_permissions());
}

Result<std::vector<const AllowEntry*>> AccessPolicy::check(std::string_view command, std::string_view window_label,
                                                           std::string_view webview_label,
                                                           const CallOrigin& origin) const
{
    // A deny entry refuses outright, whatever the origin: denying is never narrower than allowing.
    if (m_deny.contains(command))
        return fail(refusal_text(command));
    auto found = m_allow.find(command);
    if (found == m_allow.end())
        return fail(refusal_text(command));

    std::vector<const AllowEntry*> admitted;
    for (const AllowEntry& entry : found->second) {
        if (entry.origin.matches(origin) && labels_match(entry, window_label, webview_label))
            admitted.push_back(&entry);
    }
    if (admitted.empty())
        return fail(refusal_text(command));
    return admitted;
}

bool AccessPolicy::admits_origin(std::string_view window_label, const CallOrigin& origin) const
{
    // Every command carries the same few rules; test each distinct pattern text once.
    std::set<std::string> tried;
    for (const auto& [command, entries] : m_allow) {
        for (const AllowEntry& entry : entries) {
            if (!any_glob_matches(entry.window_labels, window_label))
                continue;
            std::string key = entry.origin.pattern ? "remote " + entry.origin.pattern->text : "local";
            if (!tried.insert(std::move(key)).second)
                continue;
            if (entry.origin.matches(origin))
                return true;
        }
    }
    return false;
}

}  // namespace orvella::config
