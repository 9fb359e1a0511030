// Settings a clinic's IT may set beside the build's configuration record: what they are, how
// their values are read and checked, and what a panel with none of them does (exactly as built).
#pragma once

//  No setting here can reach anything the configuration record fixes (the page's address, the
//  access policy, the windows): the record is constant and this is a separate value, read after
//  it. The sources are the platform's (Windows: HKLM\SOFTWARE\Policies\Orvella, then the same
//  under HKCU; Linux: /etc/orvella/policy.conf); each hands its values over as PolicyValue rows,
//  most authoritative source first. For every key the first valid value wins; a value that is
//  unknown, of the wrong type or out of range is named in a complaint and skipped, never fatal.
//  Pure functions; any thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/log.h"

namespace orvella::config {

enum class ProxyMode { System, None, Url };
struct ProxySetting {
    ProxyMode mode = ProxyMode::System;
    std::string url;  // for Url: "http://host:port" or "https://host:port", nothing else
    friend bool operator==(const ProxySetting&, const ProxySetting&) = default;
};

struct ItPolicy {
    std::optional<bool> start_at_login;
    std::optional<std::chrono::milliseconds> paste_restore_delay;
    std::optional<std::chrono::milliseconds> remote_restore_bound;
    std::optional<ProxySetting> proxy;
    std::optional<LogLevel> log_level;
    friend bool operator==(const ItPolicy&, const ItPolicy&) = default;
};

// One value as a source holds it: a registry DWORD, or text (a registry string, a file's value).
struct PolicyValue {
    std::string key;
    std::variant<std::uint32_t, std::string> value;
    std::string source;  // for the complaints: "HKLM", "HKCU", "/etc/orvella/policy.conf:3"
};

enum class PolicyType { Bool, Milliseconds, Proxy, LogLevel };

// The table every reader, the administrative template and the documentation follow.
struct PolicyKey {
    std::string_view name;  // the registry value's and the file key's name (case-insensitive)
    PolicyType type;
    std::string_view default_value;  // what applies when it is not set
    std::uint32_t minimum = 0;       // Milliseconds only
    std::uint32_t maximum = 0;
};
inline constexpr std::array<PolicyKey, 5> kPolicyKeys{{
    {"StartAtLogin", PolicyType::Bool, "not set: the user's own choice stays"},
    {"PasteRestoreDelayMs", PolicyType::Milliseconds, "300", 100, 5000},
    {"RemoteRestoreBoundMs", PolicyType::Milliseconds, "5000", 300, 60000},
    {"Proxy", PolicyType::Proxy, "system"},
    {"LogLevel", PolicyType::LogLevel, "info"},
}};

inline constexpr std::string_view kPolicyRegistryKey = "SOFTWARE\\Policies\\Orvella";
inline constexpr std::string_view kPolicyFile = "/etc/orvella/policy.conf";

struct ItPolicyRead {
    ItPolicy policy;
    std::vector<std::string> complaints;  // one sentence each, for the support log
};

// Checks the values, most authoritative first, into one policy.
ItPolicyRead parse_it_policy(const std::vector<PolicyValue>& values);

// The file's `Key=value` lines (blank lines and lines starting with # are skipped; spaces around
// the key and the value are trimmed). A line without '=' is a complaint.
std::vector<PolicyValue> policy_file_values(std::string_view text, std::string_view source,
                                            std::vector<std::string>& complaints);
// Reads and checks the file at `path`; a file that does not exist is no policy and no complaint.
ItPolicyRead read_policy_file(const std::filesystem::path& path);

std::string_view log_level_name(LogLevel level);
// For the log: "StartAtLogin=true, Proxy=none" for what is set, "none set: as built" otherwise.
std::string describe_it_policy(const ItPolicy& policy);

// The browser argument that applies the proxy setting to an engine that takes its proxy that way
// ("--proxy-server=<url>", "--no-proxy-server"); empty for the system's proxy.
std::string proxy_browser_argument(const ProxySetting& proxy);

}  // namespace orvella::config
