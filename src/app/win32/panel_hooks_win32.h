// The panel's hooks on Win32 and WebView2, as the Windows entry point hands them to the start-up.
#pragma once

#include "app/panel_setup.h"

namespace orvella::app::win32 {

// The microphone rule on the WebView2 web view, and the minimize interception on the panel's
// window.
PanelHooks panel_hooks();

}  // namespace orvella::app::win32
