// The start-up worker thread on Win32: CreateThread with a reserved (not committed) stack.
#pragma once

#include <memory>

#include "app/startup.h"

namespace orvella::app {

std::unique_ptr<WorkerThread> make_win32_worker_thread();

}  // namespace orvella::app
