/* The stand-in runtime's input window: what standin_runtime.c calls where the controller is made,
 * sized, shown and closed (see standin_window.c). */
#pragma once

#include <windows.h>

/* One line per call into the stand-in's log (standin_runtime.c). */
void log_line(const char* format, ...);

/* Each controller has at most one window, keyed by the controller object. */
void standin_window_create(const void* controller, HWND parent);
void standin_window_bounds(const void* controller, RECT bounds);
void standin_window_visible(const void* controller, BOOL visible);
void standin_window_focus(const void* controller);
void standin_window_close(const void* controller);
