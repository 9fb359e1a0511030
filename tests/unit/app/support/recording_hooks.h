// Recording doubles of the panel's toolkit hooks: which labels setup_panel asked for, in order.
#pragma once

#include <string>
#include <vector>

namespace orvella::app::testing {

// "microphone:<web view>" and "minimize:<window>", in call order.
std::vector<std::string>& installed_hooks();

}  // namespace orvella::app::testing
