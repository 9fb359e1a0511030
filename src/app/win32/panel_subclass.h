// The panel's minimize interception on Win32: a comctl32 subclass that turns every minimize
// into "stay on the screen" plus the collapse event.
#pragma once

#include <windows.h>

namespace orvella::app {

// Subclass id and reference data of the one registration; it is never removed.
inline constexpr UINT_PTR kPanelSubclassId = 1;
inline constexpr DWORD_PTR kPanelSubclassData = 0;

// WM_SIZE/SIZE_MINIMIZED: ShowWindow(SW_RESTORE), then the event; 0, not passed on.
// WM_SYSCOMMAND with (wParam & 0xFFF0) == SC_MINIMIZE: the event; 0, not passed on.
// Everything else: DefSubclassProc.
LRESULT CALLBACK panel_subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                     DWORD_PTR data) noexcept;

// Where panel_subclass_proc sends the event. The program leaves the default, which is
// emit_collapse_to_pill() through the process's AppHandleSlot; tests count instead.
using CollapseEmit = void (*)();
void set_collapse_emit_for_testing(CollapseEmit emit);

// SetWindowSubclass(window, panel_subclass_proc, 1, 0); its result is not examined.
void install_panel_subclass(HWND window);

}  // namespace orvella::app
