// One panel per session on Windows, as the entry point hands it to the start-up.
#pragma once

#include <memory>

#include "app/single_instance.h"

namespace orvella::app::win32 {

// A named mutex in the session's namespace ("Local\<identifier>": each user's session has its
// own) and a message-only window of the panel's process through which a later start asks it to
// come forward.
std::unique_ptr<SingleInstance> make_single_instance();

}  // namespace orvella::app::win32
