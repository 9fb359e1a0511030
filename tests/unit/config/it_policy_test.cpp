// IT settings: each key's good values, values out of range or of the wrong type, unknown keys,
// keys given twice, HKLM over HKCU, the file's lines, and a panel with no policy as built.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "config/it_policy.h"

namespace orvella::config {
namespace {

using std::chrono::milliseconds;
using Value = std::variant<std::uint32_t, std::string>;

PolicyValue hklm(std::string key, Value value) { return {std::move(key), std::move(value), "HKLM"}; }
PolicyValue hkcu(std::string key, Value value) { return {std::move(key), std::move(value), "HKCU"}; }

TEST(ItPolicy, EachKeyTakesItsGoodValuesAndNamesAndSkipsTheRest)
{
    struct Case {
        const char* key;
        Value value;
        ItPolicy expected;  // the default ItPolicy{}: nothing set, one complaint
    };
    const auto with = [](auto set) {
        ItPolicy policy;
        set(policy);
        return policy;
    };
    const Case cases[] = {
        {"StartAtLogin", 1u, with([](ItPolicy& p) { p.start_at_login = true; })},
        {"StartAtLogin", 0u, with([](ItPolicy& p) { p.start_at_login = false; })},
        {"startatlogin", std::string(" TRUE "), with([](ItPolicy& p) { p.start_at_login = true; })},
        {"StartAtLogin", std::string("no"), with([](ItPolicy& p) { p.start_at_login = false; })},
        {"StartAtLogin", 2u, {}},
        {"StartAtLogin", std::string("maybe"), {}},

        {"PasteRestoreDelayMs", 100u, with([](ItPolicy& p) { p.paste_restore_delay = milliseconds(100); })},
        {"PasteRestoreDelayMs", std::string("5000"), with([](ItPolicy& p) { p.paste_restore_delay = milliseconds(5000); })},
        {"PasteRestoreDelayMs", 99u, {}},
        {"PasteRestoreDelayMs", 5001u, {}},
        {"PasteRestoreDelayMs", std::string("300ms"), {}},
        {"PasteRestoreDelayMs", std::string("-300"), {}},
        {"RemoteRestoreBoundMs", 300u, with([](ItPolicy& p) { p.remote_restore_bound = milliseconds(300); })},
        {"RemoteRestoreBoundMs", 60000u, with([](ItPolicy& p) { p.remote_restore_bound = milliseconds(60000); })},
        {"RemoteRestoreBoundMs", 60001u, {}},
        {"RemoteRestoreBoundMs", std::string("99999999999"), {}},

        {"Proxy", std::string("system"), with([](ItPolicy& p) { p.proxy = ProxySetting{}; })},
        {"Proxy", std::string("None"), with([](ItPolicy& p) { p.proxy = ProxySetting{ProxyMode::None, {}}; })},
        {"Proxy", std::string("http://proxy.clinic.local:3128"),
         with([](ItPolicy& p) { p.proxy = ProxySetting{ProxyMode::Url, "http://proxy.clinic.local:3128"}; })},
        {"Proxy", std::string("https://10.0.0.1/"), with([](ItPolicy& p) { p.proxy = ProxySetting{ProxyMode::Url, "https://10.0.0.1"}; })},
        {"Proxy", std::string("socks5://10.0.0.1:1080"), {}},
        {"Proxy", std::string("http://user:secret@proxy:3128"), {}},
        {"Proxy", std::string("http://proxy:3128/path"), {}},
        {"Proxy", std::string("http://proxy:3128 --no-sandbox"), {}},  // never reaches the engine's command line
        {"Proxy", 1u, {}},

        {"LogLevel", std::string("debug"), with([](ItPolicy& p) { p.log_level = LogLevel::Debug; })},
        {"LogLevel", std::string("ERROR"), with([](ItPolicy& p) { p.log_level = LogLevel::Error; })},
        {"LogLevel", std::string("verbose"), {}},
        {"LogLevel", 3u, {}},

        {"PageAddress", std::string("https://elsewhere.example/"), {}},  // not a setting: the build's own
        {"AccessPolicy", 1u, {}},
    };
    for (const Case& c : cases) {
        const ItPolicyRead read = parse_it_policy({hklm(c.key, c.value)});
        const bool good = !(c.expected == ItPolicy{});
        EXPECT_EQ(read.policy, c.expected) << c.key;
        ASSERT_EQ(read.complaints.size(), good ? 0u : 1u) << c.key;
        if (!good) {
            EXPECT_NE(read.complaints[0].find(c.key), std::string::npos) << read.complaints[0];
            EXPECT_NE(read.complaints[0].find("HKLM"), std::string::npos) << read.complaints[0];
            EXPECT_NE(read.complaints[0].find("ignored"), std::string::npos) << read.complaints[0];
        }
    }
}

TEST(ItPolicy, HklmWinsPerValueAndAWrongHklmValueLeavesHkcusOwn)
{
    const ItPolicyRead read = parse_it_policy({
        hklm("PasteRestoreDelayMs", 800u),
        hklm("LogLevel", std::string("loud")),
        hkcu("PasteRestoreDelayMs", 200u),
        hkcu("LogLevel", std::string("warning")),
        hkcu("StartAtLogin", 1u),
    });
    EXPECT_EQ(read.policy.paste_restore_delay, milliseconds(800));
    EXPECT_EQ(read.policy.log_level, LogLevel::Warning);
    EXPECT_EQ(read.policy.start_at_login, true);
    EXPECT_FALSE(read.policy.remote_restore_bound || read.policy.proxy);
    ASSERT_EQ(read.complaints.size(), 1u);
    EXPECT_NE(read.complaints[0].find("LogLevel=\"loud\""), std::string::npos) << read.complaints[0];
}

TEST(ItPolicy, FileLinesCommentsDuplicatesAndMalformedLines)
{
    std::vector<std::string> complaints;
    const std::vector<PolicyValue> values = policy_file_values(
        "# set by IT\n"
        "\n"
        "  StartAtLogin = true \r\n"
        "LogLevel=debug\n"
        "just some words\n"
        "=5\n"
        "LogLevel=error\n"
        "Proxy = none",
        "/etc/orvella/policy.conf", complaints);
    ASSERT_EQ(complaints.size(), 2u);
    EXPECT_EQ(complaints[0], "/etc/orvella/policy.conf:5: not a Key=value line; ignored");
    EXPECT_EQ(complaints[1], "/etc/orvella/policy.conf:6: not a Key=value line; ignored");
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].key, "StartAtLogin");
    EXPECT_EQ(values[0].value, Value(std::string("true")));
    EXPECT_EQ(values[0].source, "/etc/orvella/policy.conf:3");

    const ItPolicyRead read = parse_it_policy(values);
    EXPECT_EQ(read.policy.log_level, LogLevel::Debug);  // the first of the two is kept
    EXPECT_EQ(read.policy.start_at_login, true);
    EXPECT_EQ(read.policy.proxy, (ProxySetting{ProxyMode::None, {}}));
    ASSERT_EQ(read.complaints.size(), 1u);
    EXPECT_NE(read.complaints[0].find(":7): LogLevel is given more than once"), std::string::npos) << read.complaints[0];
}

TEST(ItPolicy, NoFileIsNoPolicyAndAFileIsReadWhole)
{
    std::random_device random;
    const auto dir = std::filesystem::temp_directory_path() / ("orvella-policy-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    const ItPolicyRead none = read_policy_file(dir / "policy.conf");
    EXPECT_EQ(none.policy, ItPolicy{});
    EXPECT_TRUE(none.complaints.empty());

    std::ofstream(dir / "policy.conf") << "RemoteRestoreBoundMs=12000\nColour=blue\n";
    const ItPolicyRead read = read_policy_file(dir / "policy.conf");
    EXPECT_EQ(read.policy.remote_restore_bound, milliseconds(12000));
    ASSERT_EQ(read.complaints.size(), 1u);
    EXPECT_NE(read.complaints[0].find("Colour=\"blue\""), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
TEST(ItPolicy, TheProxyBecomesOneBrowserArgumentOrNone)
{
    EXPECT_EQ(proxy_browser_argument({ProxyMode::System, ""}), "");
    EXPECT_EQ(proxy_browser_argument({ProxyMode::None, ""}), "--no-proxy-server");
    EXPECT_EQ(proxy_browser_argument({ProxyMode::Url, "http://proxy.clinic.local:3128"}),
              "--proxy-server=http://proxy.clinic.local:3128");
    // Read from a file, a URL with anything but scheme, host and port never gets this far.
    std::vector<std::string> complaints;
    for (const char* line : {"Proxy=http://a b:1\n", "Proxy=http://x:1 --disable-web-security\n", "Proxy=\"http://x:1\"\n"}) {
        const ItPolicyRead read = parse_it_policy(policy_file_values(line, "test", complaints));
        EXPECT_FALSE(read.policy.proxy.has_value()) << line;
    }
}

}  // namespace orvella::config
