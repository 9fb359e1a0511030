// The focused window in sway's GET_TREE reply: a view's id and pid, and the shapes that give none.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/wayland/sway_ipc.h"

namespace orvella::platform::wayland::sway {
namespace {

// Trimmed from sway 1.7's own reply: root, output, workspace, views tiled and floating.
std::string tree(const std::string& tiled_focus, const std::string& floating_focus, const std::string& workspace_focus)
{
    // The focus arguments are pasted in as raw JSON, so a caller can pass true and false or, with
    // its own quotes, a string in place of the flag. The workspace has id 4 and no pid, the tiled
    // view id 5 and the floating one id 9.
    return R"({"id":1,"type":"root","focused":false,"nodes":[
      {"id":3,"type":"output","name":"HEADLESS-1","focused":false,"nodes":[
        {"id":4,"type":"workspace","name":"1","focused":)" + workspace_focus + R"(,
         "nodes":[{"id":5,"type":"con","pid":4242,"app_id":"gedit","focused":)" + tiled_focus + R"(,"nodes":[]}],
         "floating_nodes":[{"id":9,"type":"floating_con","pid":5151,"focused":)" + floating_focus + R"(,"nodes":[]}]}
      ]}]})";
}

TEST(SwayTree, TheFocusedViewGivesItsIdAndPid)
{
    struct Case {
        const char* name;
        std::string json;
        // The id first, then the pid; nullopt where no view may be reported.
        std::optional<std::pair<std::uint64_t, std::uint32_t>> expected;
    };
    // A focused workspace is not a view, so it gives nothing. Text cut off in the middle and a
    // flag that is the string "yes" must also give nullopt.
    const Case cases[] = {
        {"tiled view", tree("true", "false", "false"), std::pair<std::uint64_t, std::uint32_t>{5, 4242}},
        {"floating view", tree("false", "true", "false"), std::pair<std::uint64_t, std::uint32_t>{9, 5151}},
        {"empty workspace focused", tree("false", "false", "true"), std::nullopt},
        {"nothing focused", tree("false", "false", "false"), std::nullopt},
        {"not json", "{\"id\":1,", std::nullopt},
        {"focused is not a flag", tree("\"yes\"", "false", "false"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto window = focused_in_tree(c.json);
        // An ASSERT, so that the lines below run only when both sides hold a value or both are
        // empty.
        ASSERT_EQ(window.has_value(), c.expected.has_value());
        if (window) {
            EXPECT_EQ(window->id, c.expected->first);
            EXPECT_EQ(window->pid, c.expected->second);
        }
    }
}

TEST(SwayIpc, NoSocketGivesNoWindowAndNoPid)
{
    // An empty path and a path with no socket behind it must both end in a plain empty result. For
    // the pid that is 0, and focus_window reports false.
    EXPECT_FALSE(focused_window(""));
    EXPECT_FALSE(focused_window("/nonexistent/sway-ipc.sock"));
    EXPECT_EQ(window_pid("/nonexistent/sway-ipc.sock", 5), 0u);
    EXPECT_FALSE(focus_window("/nonexistent/sway-ipc.sock", 5));
}

}  // namespace
}  // namespace orvella::platform::wayland::sway
