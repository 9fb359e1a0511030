// The host's GTK + WebKitGTK backend, as the Linux entry point hands it to the host builder.
#pragma once

#include <memory>

#include "base/result.h"
#include "host/host_backend.h"

namespace orvella::host {
class HostCore;
}

namespace orvella::host::gtk {

// Starts GTK on the display of the environment and makes the backend; fails with the display's
// description when it cannot be opened. Opens no window.
Result<std::unique_ptr<HostBackend>> create_gtk_backend(HostCore& core);

}  // namespace orvella::host::gtk
