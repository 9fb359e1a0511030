// The crash line's seam: each platform's entry point brings a handler that, when the process
// dies of a fault, appends one line to the support log's current file.
#pragma once

//  The handler (a fatal-signal handler on Linux, an unhandled-exception filter on Windows) cannot
//  take the log's mutex or allocate, so it writes crash_line() (app/log_file.h) through a
//  descriptor of its own, opened beforehand on the log's current file and reopened after every
//  rotation (FileLog::set_file_observer).

#include <functional>

namespace orvella::app {

class FileLog;

// Installs the process's crash handler and points it at the log's file; called once, on the main
// thread, after the log is open.
using CrashLogInstaller = std::function<void(FileLog& log)>;

}  // namespace orvella::app
