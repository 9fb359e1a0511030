// Settings a clinic's IT may set: checking each value against the key table.
#include "config/it_policy.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "url/url.h"

namespace orvella::config {

namespace {

// Turns raw setting rows into one checked ItPolicy and a list of complaints. A policy file goes
// through read_policy_file(), which splits it into rows with policy_file_values() and passes them
// to parse_it_policy(); rows from another source can enter there directly. Each row is matched to
// the key table, converted by the as_ function for its type, and stored by take(), which fills
// only fields that are still unset. Rows must therefore arrive with the most authoritative source
// first. A bad row costs only itself: it becomes a complaint and the rest are still read.
std::string lower(std::string_view text)
{
    std::string out(text);
    // Changes only A to Z, whatever the locale, which is enough for the key names and keywords
    // compared here.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Returns a view into the caller's text, so that text must outlive the result. The carriage return
// is removed only at the end, where it is left over when a file with CRLF line endings is split at
// the newline.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Lowers both sides, so "proxy" and "PROXY" both find "Proxy". Later steps use the found key's own
// spelling rather than the one the source gave.
const PolicyKey* find_key(std::string_view name)
{
    const std::string wanted = lower(name);
    for (const PolicyKey& key : kPolicyKeys)
        if (lower(key.name) == wanted)
            return &key;
    return nullptr;
}

// Leaves its bracket open on purpose: each caller adds ", ", the source and "):" to finish it, as
// in Proxy="x" (text, HKLM):.
std::string shown(const PolicyValue& value)
{
    if (const auto* number = std::get_if<std::uint32_t>(&value.value))
        return value.key + "=" + std::to_string(*number) + " (DWORD";
    return value.key + "=\"" + std::get<std::string>(value.value) + "\" (text";
}

// A failed check: what was wrong with the value, for the complaint.
struct Wrong {
    // A fragment without a capital or full stop, because take() puts it in the middle of a
    // sentence.
    std::string why;
};

// The separate Wrong type keeps a refused value apart from a valid false.
std::variant<bool, Wrong> as_bool(const PolicyValue& value)
{
    if (const auto* number = std::get_if<std::uint32_t>(&value.value)) {
        // A DWORD of 2 or more is refused rather than read as true.
        if (*number <= 1)
            return *number == 1;
        return Wrong{"a switch is 0 or 1"};
    }
    const std::string text = lower(trim(std::get<std::string>(value.value)));
    if (text == "true" || text == "1" || text == "yes")
        return true;
    if (text == "false" || text == "0" || text == "no")
        return false;
    return Wrong{"a switch is true or false (or 1 or 0)"};
}

// Accepts a DWORD or decimal text and applies the key's own range to both.
std::variant<std::chrono::milliseconds, Wrong> as_milliseconds(const PolicyValue& value, const PolicyKey& key)
{
    std::uint32_t number = 0;
    if (const auto* dword = std::get_if<std::uint32_t>(&value.value)) {
        number = *dword;
    } else {
        const std::string_view text = trim(std::get<std::string>(value.value));
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The end check refuses trailing characters: "300ms" parses as 300 but stops at the "m". A
        // minus sign or a number too big for 32 bits fails through the error code.
        if (text.empty() || error != std::errc{} || end != text.data() + text.size())
            return Wrong{"not a whole number of milliseconds"};
    }
    // Both bounds are allowed: with PasteRestoreDelayMs at 100-5000, 100 passes and 99 does not.
    if (number < key.minimum || number > key.maximum)
        return Wrong{"outside " + std::to_string(key.minimum) + "-" + std::to_string(key.maximum) + " ms"};
    return std::chrono::milliseconds(number);
}

std::variant<ProxySetting, Wrong> as_proxy(const PolicyValue& value)
{
    const auto* text = std::get_if<std::string>(&value.value);
    if (text == nullptr)
        return Wrong{"a proxy is text: system, none or http://host:port"};
    const std::string_view given = trim(*text);
    // Only the keyword comparison uses lower case; the address is parsed as it was given.
    const std::string word = lower(given);
    if (word == "system")
        return ProxySetting{ProxyMode::System, {}};
    if (word == "none")
        return ProxySetting{ProxyMode::None, {}};
    const std::optional<url::Url> parsed = url::parse(given);
    // The order matters: parsed is tested before its members are read, and host before it is
    // dereferenced.
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty())
        return Wrong{"a proxy is system, none, or an http:// or https:// address"};
    if (!parsed->username.empty() || !parsed->password.empty())
        return Wrong{"a proxy address may not carry a user name or password"};
    if (parsed->pathname() != "/" || parsed->query || parsed->fragment)
        return Wrong{"a proxy address is a scheme, a host and a port, with no path"};
    // Keeps the parsed origin instead of the given text, as proxy_browser_argument() puts this
    // string straight into an argument.
    return ProxySetting{ProxyMode::Url, parsed->origin()};
}

std::variant<LogLevel, Wrong> as_log_level(const PolicyValue& value)
{
    const auto* text = std::get_if<std::string>(&value.value);
    if (text == nullptr)
        return Wrong{"a log level is text: error, warning, info or debug"};
    const std::string word = lower(trim(*text));
    // Compares with log_level_name(), so the words accepted and the words printed stay the same. A
    // new level must be added to this list too.
    for (const LogLevel level : {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug})
        if (word == log_level_name(level))
            return level;
    return Wrong{"a log level is error, warning, info or debug"};
}

// Sets the field when it is still unset; a value that does not pass is named and skipped.
template <typename T>
void take(std::optional<T>& field, std::variant<T, Wrong> checked, const PolicyValue& value, const PolicyKey& key,
          std::vector<std::string>& complaints)
{
    // Returns without touching the field, so a lower source can still fill it: if HKLM gives a
    // delay of 50 and HKCU gives 400, the result is 400.
    if (const Wrong* wrong = std::get_if<Wrong>(&checked)) {
        complaints.push_back(shown(value) + ", " + value.source + "): " + wrong->why + "; ignored, the default (" +
                             std::string(key.default_value) + ") or a lower source applies");
        return;
    }
    // A valid value from a lower source is dropped without a complaint once the field is set.
    if (!field)
        field = std::get<T>(std::move(checked));
}

}  // namespace

std::string_view log_level_name(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warning: return "warning";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
    }
    return "info";
}

std::string describe_it_policy(const ItPolicy& policy)
{
    std::string text;
    const auto add = [&](std::string_view key, const std::string& value) {
        // The separator is chosen while text still has its old content, so the first entry gets no
        // leading comma.
        text += (text.empty() ? "" : ", ") + std::string(key) + "=" + value;
    };
    if (policy.start_at_login)
        add("StartAtLogin", *policy.start_at_login ? "true" : "false");
    if (policy.paste_restore_delay)
        add("PasteRestoreDelayMs", std::to_string(policy.paste_restore_delay->count()));
    if (policy.remote_restore_bound)
        add("RemoteRestoreBoundMs", std::to_string(policy.remote_restore_bound->count()));
    if (policy.proxy)
        add("Proxy", policy.proxy->mode == ProxyMode::System ? "system"
                     : policy.proxy->mode == ProxyMode::None ? "none"
                                                             : policy.proxy->url);
    if (policy.log_level)
        add("LogLevel", std::string(log_level_name(*policy.log_level)));
    return text.empty() ? "none set: the panel runs as built" : "set by IT: " + text;
}

// Depends on the order of the rows, since the first valid value for a key wins.
ItPolicyRead parse_it_policy(const std::vector<PolicyValue>& values)
{
    ItPolicyRead read;
    ItPolicy& policy = read.policy;
    std::vector<std::pair<std::string, std::string>> seen;  // (key, source) already given
    for (const PolicyValue& value : values) {
        const PolicyKey* key = find_key(value.key);
        if (key == nullptr) {
            read.complaints.push_back(shown(value) + ", " + value.source + "): not a setting of this program; ignored");
            continue;
        }
        // Within one source a key once; across sources the more authoritative one simply wins.
        const std::string name(key->name);
        const std::string source_file = value.source.substr(0, value.source.rfind(':'));
        bool twice = false;
        for (const auto& [seen_key, seen_source] : seen)
            twice = twice || (seen_key == name && seen_source == source_file);
        if (twice) {
            read.complaints.push_back(shown(value) + ", " + value.source + "): " + name +
                                      " is given more than once; the first is kept");
            continue;
        }
        seen.emplace_back(name, source_file);
        switch (key->type) {
        case PolicyType::Bool:
            take(policy.start_at_login, as_bool(value), value, *key, read.complaints);
            break;
        case PolicyType::Milliseconds:
            // Two keys share this type, so the name picks the field. Another Milliseconds key
            // would land in remote_restore_bound unless it gets a case here.
            take(key->name == "PasteRestoreDelayMs" ? policy.paste_restore_delay : policy.remote_restore_bound,
                 as_milliseconds(value, *key), value, *key, read.complaints);
            break;
        case PolicyType::Proxy:
            take(policy.proxy, as_proxy(value), value, *key, read.complaints);
            break;
        case PolicyType::LogLevel:
            take(policy.log_level, as_log_level(value), value, *key, read.complaints);
            break;
        }
    }
    return read;
}

std::vector<PolicyValue> policy_file_values(std::string_view text, std::string_view source,
                                            std::vector<std::string>& complaints)
{
    std::vector<PolicyValue> values;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // The last line may lack a newline; without this test npos + 1 would wrap to 0 and the
        // loop would never end.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counted before blank and comment lines are skipped, so complaints give the file's real
        // line numbers.
        ++number;
        if (line.empty() || line.front() == '#')
            continue;
        const std::string where = std::string(source) + ":" + std::to_string(number);
        // Splits at the first equals sign, so a value may contain more of them.
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || trim(line.substr(0, equals)).empty()) {
            complaints.push_back(where + ": not a Key=value line; ignored");
            continue;
        }
        values.push_back({std::string(trim(line.substr(0, equals))), std::string(trim(line.substr(equals + 1))), where});
    }
    return values;
}

ItPolicyRead read_policy_file(const std::filesystem::path& path)
{
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return {};
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    // Tests in, not text: copying from an empty file sets the fail bit on text only, so an empty
    // file counts as having no settings.
    if (!in) {
        return {{}, {path.string() + ": cannot be read; the panel runs as built"}};
    }
    std::vector<std::string> complaints;
    const std::vector<PolicyValue> values = policy_file_values(text.str(), path.string(), complaints);
    ItPolicyRead read = parse_it_policy(values);
    // Puts complaints about the file's lines before those about its values.
    complaints.insert(complaints.end(), read.complaints.begin(), read.complaints.end());
    read.complaints = std::move(complaints);
    return read;
}

std::string proxy_browser_argument(const ProxySetting& proxy)
{
    switch (proxy.mode) {
    case ProxyMode::System: return {};
    case ProxyMode::None: return "--no-proxy-server";
    // The URL passed the key's check (scheme, host and port only), so it holds no space or quote
    // that could end the argument.
    case ProxyMode::Url: return "--proxy-server=" + proxy.url;
    }
    return {};
}

}  // namespace orvella::config
