// One panel per session on Linux, as the entry point hands it to the start-up.
#pragma once

#include <memory>

#include "app/single_instance.h"

namespace orvella::app::gtk {

// GApplication's uniqueness on the session bus; where no session bus answers, the lock file and
// socket of session_lock.h. The panel comes forward by deiconify and present.
std::unique_ptr<SingleInstance> make_single_instance();

}  // namespace orvella::app::gtk
