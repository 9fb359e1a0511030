// The access policy: the tables derived from the capability, and the check of page calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/table.h"
#include "config/access_policy.h"
#include "config/app_config.h"
#include "config/build_settings.h"
#include "config/host_operations.h"

namespace {

using namespace orvella;
using config::AccessPolicy;
using config::CallOrigin;

// Both hosts come from the build settings and carry no scheme, port or slash, so each test puts
// its own around them. Expected and refused addresses therefore follow whichever hosts the build
// was configured with.
const std::string kApp = config::build::kAppHost;
const std::string kBase = config::build::kBaseDomain;

// Kept in alphabetical order, because a test sorts the command table's names and compares the two
// vectors element by element. A new command has to be inserted at its sorted place.
const std::vector<std::string> kOwnCommands = {"otworz_w_przegladarce", "ustaw_bez_fokusa", "wklej_tekst"};
// These commands carry two full rounds of origin rules, six entries in place of three. A command
// that starts or stops being granted twice has to be added or removed here, or the entry count
// below fails.
const std::vector<std::string> kTwiceGranted = {"window.scale_factor", "window.outer_position",
                                                "window.current_monitor"};

// One policy for the tests that examine the program's own capability, built on first use and
// handed out as a const reference so no test can change it for another. Tests that need a
// different capability go through build() instead.
const AccessPolicy& policy()
{
    static const AccessPolicy built = [] {
        auto made = config::make_access_policy(commands::command_names());
        // The ASSERT macros return without a value, so they cannot be used in a lambda that
        // returns a policy. The failure is recorded first so that the reason is printed, then the
        // process ends, since there is no policy to refer to.
        if (!made) {
            ADD_FAILURE() << made.error();
            std::abort();
        }
        return std::move(made).value();
    }();
    return built;
}

// Makes the origin of a page from its address, which has to parse.
CallOrigin remote(const std::string& address)
{
    auto parsed = url::parse(address);
    // EXPECT records an unparsable address but does not stop, so the next line falls back to an
    // empty Url instead of reading a missing value. The calling test then carries on, already
    // marked as failed.
    EXPECT_TRUE(parsed.has_value()) << address;
    return CallOrigin::remote(parsed.value_or(url::Url{}));
}

// Everything the panel's page may call, by name: a command granted in place of another fails here,
// where a count per area would not notice.
const std::set<std::string> kGranted = {
        "app.host_version", "app.identifier", "app.name", "app.package_type", "app.register_listener",
        "app.remove_listener", "app.supports_multiple_windows", "app.version",
        "event.emit", "event.emit_to", "event.listen", "event.unlisten",
        "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
        "menu.append", "menu.create_default", "menu.get", "menu.insert", "menu.is_checked", "menu.is_enabled",
        "menu.items", "menu.new", "menu.popup", "menu.prepend", "menu.remove", "menu.remove_at",
        "menu.set_accelerator", "menu.set_as_app_menu", "menu.set_as_help_menu", "menu.set_as_window_menu",
        "menu.set_as_windows_menu", "menu.set_checked", "menu.set_enabled", "menu.set_icon", "menu.set_text",
        "menu.text",
        "offline.retry",  // admitted here; the host answers it to its offline page alone
        "otworz_w_przegladarce", "ustaw_bez_fokusa", "wklej_tekst",
        "path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join", "path.normalize",
        "path.resolve", "path.resolve_directory",
        "resources.close",
        "tray.get_by_id", "tray.new", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
        "tray.set_icon_with_template", "tray.set_menu", "tray.set_show_menu_on_left_click",
        "tray.set_temp_dir_path", "tray.set_title", "tray.set_tooltip", "tray.set_visible",
        "webview.get_all_webviews", "webview.internal_toggle_devtools", "webview.webview_position",
        "webview.webview_size",
        "window.activity_name", "window.available_monitors", "window.close", "window.current_monitor",
        "window.cursor_position", "window.destroy", "window.get_all_windows", "window.inner_position",
        "window.inner_size", "window.internal_toggle_maximize", "window.is_always_on_top",
        "window.is_closable", "window.is_decorated", "window.is_enabled", "window.is_focused",
        "window.is_fullscreen", "window.is_maximizable", "window.is_maximized", "window.is_minimizable",
        "window.is_minimized", "window.is_resizable", "window.is_visible", "window.minimize",
        "window.monitor_from_point", "window.outer_position", "window.outer_size", "window.primary_monitor",
        "window.scale_factor", "window.scene_identifier", "window.set_position", "window.set_size",
        "window.start_dragging", "window.theme", "window.title",
};

TEST(AccessPolicyTables, TheAllowTableGrantsExactlyTheNamedCommands)
{
    // A std::set because set_difference needs both ranges sorted the same way, and kGranted is a
    // set too. Only the table's keys count here; how many entries each command has is checked by a
    // later test.
    std::set<std::string> granted;
    for (const auto& [command, entries] : policy().allow_table())
        granted.insert(command);
    std::vector<std::string> missing;
    std::vector<std::string> extra;
    // The two differences run in opposite directions. If window.title were swapped for
    // window.show, missing would hold window.title and extra would hold window.show, although both
    // sets would still have the same size.
    std::set_difference(kGranted.begin(), kGranted.end(), granted.begin(), granted.end(), std::back_inserter(missing));
    std::set_difference(granted.begin(), granted.end(), kGranted.begin(), kGranted.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << "not granted: " << ::testing::PrintToString(missing);
    EXPECT_TRUE(extra.empty()) << "granted beyond the list: " << ::testing::PrintToString(extra);

    // What the panel must never be able to do to itself, whatever the list above becomes.
    for (const char* never : {"window.show", "window.hide", "window.set_focus", "window.set_focusable",
                              "window.set_always_on_top", "window.maximize", "window.toggle_maximize",
                              "webview.set_zoom", "app.default_window_icon", "app.hide"})
        EXPECT_FALSE(granted.contains(never)) << never;

    // With no deny entries in the program's policy, the refusals expected of it come from a
    // command, window or origin that no allow entry covers, not from a denial overriding a grant.
    EXPECT_TRUE(policy().deny_table().empty());
}

TEST(AccessPolicyTables, TheOwnCommandsAreTheCommandTablesAndAllOfThemAreGranted)
{
    // The policy keeps no list of its own: the table's names are what it grants.
    std::vector<std::string> table;
    // The names are string views and are copied into strings so that the vector can be compared
    // with kOwnCommands.
    for (std::string_view name : commands::command_names())
        table.emplace_back(name);
    std::sort(table.begin(), table.end());
    // The table's own order does not matter after sorting, but duplicates do: a name listed twice
    // would give four elements against three.
    EXPECT_EQ(table, kOwnCommands);
    for (const std::string& command : kOwnCommands)
        EXPECT_TRUE(policy().allow_table().contains(command)) << command;

    // A policy told of another command grants it and no longer grants the ones it was not told of.
    const std::string_view renamed[] = {"wklej_tekst", "nowa_komenda"};
    // One name is kept and one is new, while two of the program's own are left out. That shows
    // additions and omissions in a single build.
    auto other = config::make_access_policy(renamed);
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(other->allow_table().contains("nowa_komenda"));
    // Permission identifiers turn the underscores of a command into hyphens. The deny permission
    // exists in the manifest even though nothing grants it; being listed there only makes it
    // available to a capability.
    EXPECT_TRUE(other->manifest().contains("deny-nowa-komenda"));
    EXPECT_FALSE(other->allow_table().contains("ustaw_bez_fokusa"));
}

TEST(AccessPolicyTables, EveryCommandHasLocalAppHostBaseDomainEntries)
{
    // The position of an entry matters in this test: local content first, then the app host, then
    // the base domain. Reordering the derivation's origins fails here even if it admits the same
    // calls.
    for (const auto& [command, entries] : policy().allow_table()) {
        SCOPED_TRACE(command);
        const bool twice = std::find(kTwiceGranted.begin(), kTwiceGranted.end(), command) != kTwiceGranted.end();
        // A wrong count ends the whole test at the first such command, as the positions checked
        // below would mean nothing. SCOPED_TRACE names the command in the failure.
        ASSERT_EQ(entries.size(), twice ? 6u : 3u);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const config::AllowEntry& entry = entries[i];
            EXPECT_EQ(entry.window_labels, std::vector<std::string>{"main"});
            // An empty web view list leaves the decision to the window label. This is why a web
            // view labelled main inside another window is refused, and why an empty web view label
            // in the panel is admitted.
            EXPECT_TRUE(entry.webview_labels.empty());
            // A command granted twice repeats the whole round rather than doubling each rule:
            // indexes 0 and 3 are local, 1 and 4 the app host, 2 and 5 the base domain.
            switch (i % 3) {
            case 0:
                EXPECT_EQ(entry.origin.kind, config::OriginRule::Kind::Local);
                // A local rule has no address to compare, so its pattern stays empty. Code that
                // reads a pattern has to check the rule's kind or the pattern first.
                EXPECT_FALSE(entry.origin.pattern);
                break;
            case 1:
            case 2:
                EXPECT_EQ(entry.origin.kind, config::OriginRule::Kind::Remote);
                // Asserted rather than expected, because the next line dereferences the pattern.
                ASSERT_TRUE(entry.origin.pattern);
                // The pattern's text is scheme and host alone, with no port and no path. For index
                // 4, 4 % 3 is 1, which gives the app host.
                EXPECT_EQ(entry.origin.pattern->text, "https://" + (i % 3 == 1 ? kApp : kBase));
                break;
            }
        }
    }
}

TEST(AccessPolicyTables, ManifestHasOneAllowAndOneDenyPerOwnCommand)
{
    const auto& manifest = policy().manifest();
    // Three own commands with two permissions each. The exact size also catches an entry that the
    // lookups below would not ask for.
    ASSERT_EQ(manifest.size(), 6u);
    // The identifiers are written out instead of being computed, so a mistake in the hyphen rule
    // cannot be repeated on both sides of the comparison.
    const std::map<std::string, std::string> hyphenated = {{"otworz_w_przegladarce", "otworz-w-przegladarce"},
                                                           {"ustaw_bez_fokusa", "ustaw-bez-fokusa"},
                                                           {"wklej_tekst", "wklej-tekst"}};
    for (const auto& [command, id] : hyphenated) {
        const auto allow = manifest.find("allow-" + id);
        const auto deny = manifest.find("deny-" + id);
        // Both lookups must succeed before their iterators are dereferenced below.
        ASSERT_NE(allow, manifest.end()) << id;
        ASSERT_NE(deny, manifest.end()) << id;
        // Only the identifier is hyphenated; the command inside keeps its underscores, since that
        // is the name a page call is matched by. Each permission fills one list and leaves the
        // other empty, so an allow never carries a hidden denial.
        EXPECT_EQ(allow->second.allow, std::vector<std::string>{command});
        EXPECT_TRUE(allow->second.deny.empty());
        EXPECT_EQ(deny->second.deny, std::vector<std::string>{command});
        EXPECT_TRUE(deny->second.allow.empty());
    }
}

// One call to the policy and the expected answer. Rows are filled by position, and the first three
// fields are all strings, so a swapped command and window would still compile.
struct CheckCase {
    std::string what;
    std::string command;
    std::string window;
    std::optional<std::string> page;  // nullopt: local content
    bool admitted;
    // Last and with a default, so that only the rows about web view labels have to give it.
    std::string webview = "main";
};

// Turns a.example.org into a%2Eexample.org. The host must contain a dot: without one, find returns
// npos and replace throws std::out_of_range.
std::string percent_encode_first_dot(std::string host)
{
    host.replace(host.find('.'), 1, "%2E");
    return host;
}

std::string upper(std::string text)
{
    // The cast to unsigned char is required because toupper is undefined for negative values other
    // than EOF, and plain char may be signed.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Built at run time because the addresses depend on the configured hosts. Near misses stand beside
// the admitted forms, so loosening a single comparison, such as host suffix, port, scheme or
// letter case, turns at least one row.
std::vector<CheckCase> check_cases()
{
    // Scheme and host without a closing slash, so that a row can append a port as well as a path,
    // as in app + ":8443/desktop/panel".
    const std::string app = "https://" + kApp;
    const std::string base = "https://" + kBase;
    std::vector<CheckCase> cases = {
        // Pages.
        {"local content", "wklej_tekst", "main", std::nullopt, true},
        {"production page", "wklej_tekst", "main", app + "/desktop/panel", true},
        {"any path and query", "wklej_tekst", "main", app + "/a/b/c?x=1&y=%20#frag", true},
        {"root without a path", "wklej_tekst", "main", app, true},
        {"base domain", "wklej_tekst", "main", base + "/desktop/panel?q", true},
        {"port 443 written out", "wklej_tekst", "main", app + ":443/desktop/panel", true},
        {"host in upper case", "wklej_tekst", "main", "HTTPS://" + upper(kApp) + "/desktop/panel", true},
        {"percent-encoded host decodes to the same host", "wklej_tekst", "main",
         "https://" + percent_encode_first_dot(kApp) + "/", true},
        {"user info on the right host", "wklej_tekst", "main", "https://user:pw@" + kApp + "/", true},
        {"plain http", "wklej_tekst", "main", "http://" + kApp + "/desktop/panel", false},
        {"plain http on the base domain", "wklej_tekst", "main", "http://" + kBase + "/", false},
        {"another port", "wklej_tekst", "main", app + ":8443/desktop/panel", false},
        {"port 80 over https", "wklej_tekst", "main", app + ":80/", false},
        {"another subdomain", "wklej_tekst", "main", "https://other." + kBase + "/", false},
        {"a subdomain of the app host", "wklej_tekst", "main", "https://x." + kApp + "/", false},
        {"the app host as a prefix", "wklej_tekst", "main", "https://" + kApp + ".evil.com/", false},
        {"the base domain as a suffix", "wklej_tekst", "main", "https://evil" + kBase + "/", false},
        {"user info trick", "wklej_tekst", "main", "https://" + kApp + "@evil.com/", false},
        {"trailing dot", "wklej_tekst", "main", "https://" + kApp + "./", false},
        {"development address", "wklej_tekst", "main",
         std::string("http://") + config::build::kDevHost + ":3000/app/desktop/panel", false},
        {"web socket scheme", "wklej_tekst", "main", "wss://" + kApp + "/", false},
        {"file page counted as remote", "wklej_tekst", "main", "file:///desktop/panel", false},
        {"blank page counted as remote", "wklej_tekst", "main", "about:blank", false},
        {"event subscription from plain http", "event.listen", "main", "http://" + kApp + "/", false},
        {"event subscription from another port", "event.listen", "main", app + ":444/", false},
        // Window labels; the web view's label counts for nothing under this capability.
        {"window Main", "wklej_tekst", "Main", std::nullopt, false},
        {"window main2", "wklej_tekst", "main2", app + "/", false},
        {"empty window label", "wklej_tekst", "", std::nullopt, false},
        {"window label with a space", "wklej_tekst", " main", std::nullopt, false},
        {"web view labelled main in another window", "wklej_tekst", "other", std::nullopt, false, "main"},
        {"empty web view label in the panel", "wklej_tekst", "main", std::nullopt, true, ""},
        // Command names.
        {"own command: browser", "otworz_w_przegladarce", "main", app + "/", true},
        {"own command: no focus", "ustaw_bez_fokusa", "main", base + "/", true},
        {"letter case of a command", "Wklej_tekst", "main", std::nullopt, false},
        {"hyphens instead of underscores", "wklej-tekst", "main", std::nullopt, false},
        {"trailing space", "wklej_tekst ", "main", std::nullopt, false},
        {"empty command", "", "main", std::nullopt, false},
        {"permission identifier as command", "allow-wklej-tekst", "main", std::nullopt, false},
        {"letter case of a host operation", "window.Set_size", "main", app + "/", false},
        // Host operations.
        {"event.listen", "event.listen", "main", app + "/", true},
        {"event.emit_to", "event.emit_to", "main", std::nullopt, true},
        {"window.set_size", "window.set_size", "main", app + "/", true},
        {"window.set_position", "window.set_position", "main", app + "/", true},
        {"window.start_dragging", "window.start_dragging", "main", app + "/", true},
        {"window.minimize", "window.minimize", "main", app + "/", true},
        {"window.close", "window.close", "main", std::nullopt, true},
        {"window.destroy", "window.destroy", "main", base + "/", true},
        {"window.internal_toggle_maximize", "window.internal_toggle_maximize", "main", app + "/", true},
        {"window.scale_factor", "window.scale_factor", "main", app + "/", true},
        {"window.current_monitor from http", "window.current_monitor", "main", "http://" + kApp + "/", false},
        {"window.outer_position in another window", "window.outer_position", "Main", std::nullopt, false},
        {"menu.popup", "menu.popup", "main", app + "/", true},
        {"window.show", "window.show", "main", app + "/", false},
        {"window.hide", "window.hide", "main", app + "/", false},
        {"window.set_focus", "window.set_focus", "main", app + "/", false},
        {"window.set_focusable", "window.set_focusable", "main", std::nullopt, false},
        {"window.set_always_on_top", "window.set_always_on_top", "main", app + "/", false},
        {"window.maximize", "window.maximize", "main", app + "/", false},
        {"window.toggle_maximize", "window.toggle_maximize", "main", std::nullopt, false},
        {"webview.set_zoom", "webview.set_zoom", "main", app + "/", false},
        {"app.default_window_icon", "app.default_window_icon", "main", app + "/", false},
    };
    return cases;
}

TEST(AccessPolicyCheck, AdmitsExactlyThePanelOnTheServiceOrLocalContent)
{
    for (const CheckCase& c : check_cases()) {
        SCOPED_TRACE(c.what);
        // The absence of a page address selects the local origin, which is a separate kind and not
        // a remote origin with an empty address.
        const CallOrigin origin = c.page ? remote(*c.page) : CallOrigin::local();
        const auto result = policy().check(c.command, c.window, c.webview, origin);
        // The conditional reads error() only when the call was refused, as an admission has no
        // error to print.
        EXPECT_EQ(result.ok(), c.admitted) << (result.ok() ? "admitted" : result.error());
        // After a wrong answer the checks below would read the side of the result that is not
        // there, so the loop goes on to the next row and still reports the remaining ones.
        if (result.ok() != c.admitted)
            continue;
        if (!c.admitted) {
            // The message repeats the command exactly as it was sent and gives no reason, so a
            // wrong window, a wrong origin and an unknown command read the same. The empty command
            // gives two spaces in a row after "Command".
            EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
            continue;
        }
        // An admission carries the entries that allowed it, so a successful result with an empty
        // list would contradict itself.
        EXPECT_FALSE(result->empty());
        // Entries of the same command for other origins must be filtered out: a call from the app
        // host must not also bring back the local or base domain rule.
        for (const config::AllowEntry* entry : *result)
            EXPECT_TRUE(entry->origin.matches(origin));
    }
}

TEST(AccessPolicyCheck, CommandGrantedTwiceSelectsBothCopiesOfTheMatchingRule)
{
    // Of this command's six entries, those at indexes 1 and 4 name the app host, so two come back.
    // They are not merged into one.
    const auto twice = policy().check("window.scale_factor", "main", "main", remote("https://" + kApp + "/"));
    ASSERT_TRUE(twice.ok());
    ASSERT_EQ(twice->size(), 2u);
    for (const config::AllowEntry* entry : *twice)
        EXPECT_EQ(entry->origin.pattern->text, "https://" + kApp);

    // The ordinary case for comparison: three entries, of which only the local one matches, hence
    // one.
    const auto once = policy().check("wklej_tekst", "main", "main", CallOrigin::local());
    ASSERT_TRUE(once.ok());
    EXPECT_EQ(once->size(), 1u);
}

// This question names no command, so it tells whether a window and origin have any standing at
// all, not whether a particular call would be admitted. The latter still needs check().
TEST(AccessPolicyCheck, AdmitsOriginFollowsTheOriginRulesOfTheWindow)
{
    EXPECT_TRUE(policy().admits_origin("main", CallOrigin::local()));
    EXPECT_TRUE(policy().admits_origin("main", remote("https://" + kApp + "/desktop/panel")));
    EXPECT_TRUE(policy().admits_origin("main", remote("https://" + kBase + "/")));
    EXPECT_FALSE(policy().admits_origin("main", remote("http://" + kApp + "/desktop/panel")));
    EXPECT_FALSE(policy().admits_origin("main", remote("https://other." + kBase + "/")));
    // An origin that is fine for the panel does not help a window with another label, and labels
    // are compared with their letter case.
    EXPECT_FALSE(policy().admits_origin("Main", CallOrigin::local()));
    EXPECT_FALSE(policy().admits_origin("", remote("https://" + kApp + "/")));
}

// The derivation rule on capabilities of other shapes than the program's own.
config::CapabilityGrant test_capability()
{
    config::CapabilityGrant grant;
    grant.identifier = "test";
    // A star stands for a run of characters and a question mark for exactly one: win-1 matches the
    // first, view-7 matches the second, and view-77 does not.
    grant.window_labels = {"win-*"};
    grant.webview_labels = {"view-?"};
    // The reverse of the program's own capability, so that a policy which always added a local
    // rule would be caught.
    grant.local_content = false;
    grant.remote_patterns = {"https://example.org"};
    // The two names come from different sources: event:default is a set among the host
    // permissions, and allow-wklej-tekst is in the manifest derived from the command names.
    grant.permissions = {"event:default", "allow-wklej-tekst"};
    return grant;
}

// Uses the real command names and host permissions, so only the capability differs from the
// program's build. The result is returned unopened because some tests expect the build to fail.
Result<AccessPolicy> build(const std::vector<config::CapabilityGrant>& grants)
{
    return config::build_access_policy(grants, config::make_permission_manifest(commands::command_names()), config::make_host_permissions());
}

TEST(AccessPolicyDerivation, LabelsAndOriginsComeFromTheCapability)
{
    const auto built = build({test_capability()});
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(built->allow_table().size(), 5u);  // four event operations and one own command
    const CallOrigin page = remote("https://example.org/x");
    // The web view label is empty here, so the window label suffices by itself. The next call
    // shows the reverse, with a window that matches nothing.
    EXPECT_TRUE(built->check("wklej_tekst", "win-1", "", page).ok());
    EXPECT_TRUE(built->check("event.emit", "other", "view-7", page).ok());  // web view label alone suffices
    EXPECT_FALSE(built->check("event.emit", "other", "view-77", page).ok());
    EXPECT_FALSE(built->check("wklej_tekst", "win-1", "", CallOrigin::local()).ok());  // no local content
    EXPECT_FALSE(built->check("wklej_tekst", "win-1", "", remote("https://example.com/")).ok());
    // The command is in the manifest this policy was built from, but the capability does not grant
    // it. Being known is not enough.
    EXPECT_FALSE(built->check("ustaw_bez_fokusa", "win-1", "", page).ok());
}

TEST(AccessPolicyDerivation, ADenyPermissionRefusesWhatAnotherAllows)
{
    auto grant = test_capability();
    // Allow and deny for the same command now sit in one capability, and the denial has to win
    // whatever the order of the permissions.
    grant.permissions.push_back("deny-wklej-tekst");
    auto denying = test_capability();
    denying.identifier = "deny";
    // The second capability covers neither win-1 nor an empty web view label, yet its denial is
    // expected to hold there too. Denials are not confined to the windows of the capability that
    // states them.
    denying.window_labels = {"elsewhere"};
    denying.permissions = {"event:deny-emit"};
    const auto built = build({grant, denying});
    ASSERT_TRUE(built.ok()) << built.error();
    // One entry for wklej_tekst from the first capability and one for event.emit from the second.
    EXPECT_EQ(built->deny_table().size(), 2u);
    const CallOrigin page = remote("https://example.org/");
    const auto refused = built->check("wklej_tekst", "win-1", "", page);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Command wklej_tekst not allowed by ACL");
    EXPECT_FALSE(built->check("event.emit", "win-1", "", page).ok());
    // A denial removes only the command it names; the other operations of event:default remain
    // granted.
    EXPECT_TRUE(built->check("event.listen", "win-1", "", page).ok());
}

TEST(AccessPolicyDerivation, BrokenCapabilitiesStopTheBuild)
{
    auto unknown = test_capability();
    unknown.permissions = {"allow-nothing-here"};
    const auto unknown_result = build({unknown});
    ASSERT_FALSE(unknown_result.ok());
    // The error has to quote the offending name, so that whoever edits a capability can find the
    // entry. The pattern case below asks the same of a bad address.
    EXPECT_NE(unknown_result.error().find("allow-nothing-here"), std::string::npos);

    auto bad_pattern = test_capability();
    // A group with alternatives is not an accepted host pattern. The build must stop rather than
    // drop the rule or take it literally.
    bad_pattern.remote_patterns = {"https://(a|b).example.org"};
    const auto pattern_result = build({bad_pattern});
    ASSERT_FALSE(pattern_result.ok());
    EXPECT_NE(pattern_result.error().find("https://(a|b).example.org"), std::string::npos);

    // Two sets that contain each other: loop:a leads to loop:b, which leads back to loop:a.
    // Expanding them without remembering the sets already entered would never end. The ordinary
    // permission inside loop:b shows that a valid member does not hide the loop.
    auto host = config::make_host_permissions();
    host.sets["loop:a"] = {"loop:a", {"loop:b"}};
    host.sets["loop:b"] = {"loop:b", {"event:allow-emit", "loop:a"}};
    auto looping = test_capability();
    looping.permissions = {"loop:a"};
    // Called directly because build() makes fresh host permissions of its own and would not see
    // the two sets added here.
    const auto loop_result = config::build_access_policy({looping}, config::make_permission_manifest(commands::command_names()), host);
    ASSERT_FALSE(loop_result.ok());
    EXPECT_NE(loop_result.error().find("contains itself"), std::string::npos);
}

}  // namespace
