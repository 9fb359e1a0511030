// The host's Win32 + WebView2 backend, as the Windows entry point hands it to the host builder.
#pragma once

#include <memory>

#include "base/result.h"
#include "host/host_backend.h"

namespace orvella::host {
class HostCore;
}

namespace orvella::host::win32 {

// Initializes COM, the window classes and the tray, and makes the backend; the web view runtime
// starts with the first window. Opens no window.
Result<std::unique_ptr<HostBackend>> create_win32_backend(HostCore& core);

}  // namespace orvella::host::win32
