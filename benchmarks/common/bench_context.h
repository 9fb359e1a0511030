// The start-up context the host benchmarks run on: the real policy and configuration, with the
// panel showing one page of the benchmark's own, served as local content.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "commands/table.h"
#include "config/access_policy.h"
#include "config/app_config.h"
#include "host/web_view_host.h"
#include "url/url.h"

namespace orvella::bench {

inline std::optional<host::StartupContext> context_with_page(const std::string& page, const char* who)
{
    auto policy = config::make_access_policy(commands::command_names());
    if (!policy) {
        std::fprintf(stderr, "%s: policy: %s\n", who, policy.error().c_str());
        return std::nullopt;
    }
    config::AppConfig app_config = config::make_app_config();
    app_config.embedded_files["index.html"] = std::vector<std::uint8_t>(page.begin(), page.end());
    app_config.windows.at(0).page.target = *url::parse("orvella://localhost/index.html");
    return host::StartupContext{std::move(app_config), std::move(policy.value())};
}

}  // namespace orvella::bench
