// Recording doubles of the panel's toolkit hooks: which labels setup_panel asked for, in order.
#pragma once

#include <string>
#include <vector>

#include "app/panel_setup.h"

namespace orvella::app::testing {

// "microphone:<web view>" and "minimize:<window>", in call order.
std::vector<std::string>& installed_hooks();

// Hooks that record into installed_hooks(); the minimize hook also notes "(slot empty)" when
// the process slot holds no handle yet.
PanelHooks recording_hooks();

}  // namespace orvella::app::testing
