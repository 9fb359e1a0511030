// The Linux crash line: fatal signals append "crash: signal N (NAME)" to the support log.
#pragma once

#include "app/log_file.h"

namespace orvella::app::gtk {

// Handles SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT: writes the line, puts back the handler
// that was there before (the default, or a sanitizer's) and lets the signal take its course.
void install_crash_log(FileLog& log);

}  // namespace orvella::app::gtk
