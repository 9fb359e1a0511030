// The Windows crash line: an unhandled exception appends "crash: exception 0x…" to the support log.
#pragma once

#include "app/log_file.h"

namespace orvella::app::win32 {

// Sets the process's unhandled-exception filter: it writes the line and hands the exception on
// to the filter that was there before (Windows Error Reporting, by default).
void install_crash_log(FileLog& log);
// Puts the earlier filter back and closes the line's handle; the log must not outlive this call
// with the observer still set (tests, and a log that goes away before the process ends).
void uninstall_crash_log() noexcept;

}  // namespace orvella::app::win32
