// What the Wine tests play through the stand-in runtime (page calls as the page's transport sends
// them) and read back from its log (replies, and the lines that mark a fault of the host).
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "wine/support/staged_panel.h"

namespace orvella::wine_test {

// "message <source> <id>\n<call JSON>" as the stand-in plays it; `step` may be "in-frame <n>".
inline std::string message(const std::string& source, int id, const nlohmann::json& call, const std::string& step = "message")
{
    return step + " " + source + " " + std::to_string(id) + "\\n" + call.dump();
}
inline nlohmann::json call(const std::string& command, nlohmann::json args = nlohmann::json::object())
{
    return {{"cmd", command}, {"args", std::move(args)}};
}
inline nlohmann::json ok(nlohmann::json value) { return {{"ok", true}, {"value", std::move(value)}}; }
inline nlohmann::json err(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// The replies delivered, by id ({"ok":...,"value"|"error":...}), from lines "<prefix><JSON string>".
inline std::map<std::string, nlohmann::json> replies(const std::vector<std::string>& log,
                                                     const std::string& prefix = "PostWebMessageAsJson ")
{
    std::map<std::string, nlohmann::json> out;
    for (const std::string& line : log) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        const std::string text = nlohmann::json::parse(line.substr(prefix.size())).get<std::string>();
        const std::size_t nl = text.find('\n');
        out[text.substr(0, nl)] = nlohmann::json::parse(text.substr(nl + 1));
    }
    return out;
}

inline long count_prefix(const std::vector<std::string>& log, const std::string& prefix)
{
    return static_cast<long>(
        std::count_if(log.begin(), log.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// The stand-in's lines for what the runtime would punish: a call after Close (or after the browser
// process went), a call on a released object, and its own inconsistencies.
inline std::vector<std::string> fault_lines(const std::vector<std::string>& log)
{
    std::vector<std::string> faults;
    for (const std::string& line : log)
        if (line.rfind("USE-AFTER-", 0) == 0 || line.rfind("STANDIN-FAULT", 0) == 0)
            faults.push_back(line);
    return faults;
}

}  // namespace orvella::wine_test
