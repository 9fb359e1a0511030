/* The stand-in runtime's input window: a real child window in the host window, standing for the
 * window the runtime's browser process puts there, with the focus behaviour the runtime shows.
 *
 * The runtime's window lives in another process; this one lives on the host's own thread. What
 * matters to the host is the same either way: the focus goes into a child of the host window,
 * and focusing a child activates its top-level window. */
#include "standin_window.h"

#include <string.h>

#define MAX_WINDOWS 8

typedef struct Entry {
    const void* controller;
    HWND window;
    BOOL visible; /* the controller's IsVisible, which starts TRUE as the runtime's does */
} Entry;
static Entry g_entries[MAX_WINDOWS];

static const wchar_t kClassName[] = L"OrvellaStandinWebView";

static Entry* entry_of(const void* controller)
{
    for (int i = 0; i < MAX_WINDOWS; ++i)
        if (g_entries[i].controller == controller && g_entries[i].window)
            return &g_entries[i];
    return NULL;
}

static BOOL host_active(HWND window) { return GetForegroundWindow() == GetAncestor(window, GA_ROOT); }

/* Clicking into the web view always takes the focus, whatever the host answers to
 * WM_MOUSEACTIVATE (WebView2Feedback #5049, "Setting Focusable property false does not prevent
 * focusing on WebView component"), and SetFocus on a child activates its top-level window (Win32
 * SetFocus reference: "It also activates either the window that receives the focus or the parent
 * of the window that receives the focus"), WS_EX_NOACTIVATE or not.
 * Under Wine that activation stays inside the host's thread while another program is in front
 * (measured: GetActiveWindow is the host, GetForegroundWindow is not; Windows documents the same
 * for SetActiveWindow of a background application). The runtime's window belongs to the browser
 * process, which has just received the click, and the tracker reports the host coming to the front
 * (#398 below), so the stand-in asks for the foreground too: the worst case the host must survive. */
static void take_focus(HWND window, const char* why)
{
    HWND host = GetAncestor(window, GA_ROOT);
    SetFocus(window);
    const BOOL thread_active = GetActiveWindow() == host;
    if (!host_active(window))
        SetForegroundWindow(host);
    log_line("webview-window %s thread-active=%d host-active=%d", why, thread_active ? 1 : 0, host_active(window) ? 1 : 0);
}

static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        take_focus(window, "click");
        return 0;
    case WM_ERASEBKGND:
        return 1; /* the page draws everything; a transparent page shows what is behind */
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

void standin_window_create(const void* controller, HWND parent)
{
    static BOOL registered;
    if (!registered) {
        WNDCLASSEXW window_class;
        memset(&window_class, 0, sizeof window_class);
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = window_proc;
        window_class.hInstance = GetModuleHandleW(NULL);
        window_class.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
        window_class.lpszClassName = kClassName;
        registered = RegisterClassExW(&window_class) != 0;
    }
    for (int i = 0; i < MAX_WINDOWS; ++i) {
        if (g_entries[i].window && !IsWindow(g_entries[i].window))
            g_entries[i].window = NULL; /* its host window went, and it with it */
        if (!g_entries[i].window) {
            g_entries[i].controller = controller;
            g_entries[i].visible = TRUE;
            g_entries[i].window = CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
                                                  0, parent, NULL, GetModuleHandleW(NULL), NULL);
            log_line("webview-window created=%d", g_entries[i].window ? 1 : 0);
            return;
        }
    }
    log_line("webview-window created=0");
}

void standin_window_bounds(const void* controller, RECT bounds)
{
    Entry* entry = entry_of(controller);
    if (entry)
        SetWindowPos(entry->window, NULL, bounds.left, bounds.top, bounds.right - bounds.left,
                     bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void standin_window_visible(const void* controller, BOOL visible)
{
    Entry* entry = entry_of(controller);
    if (!entry)
        return;
    const BOOL was_visible = entry->visible;
    entry->visible = visible;
    ShowWindow(entry->window, visible ? SW_SHOWNA : SW_HIDE);
    /* IsVisible going from FALSE to TRUE activates an inactive host window and puts the focus
     * into the web view (WebView2Feedback #398, "Application gets focus on visibility changed"). */
    if (visible && !was_visible && !host_active(entry->window))
        take_focus(entry->window, "shown");
}

void standin_window_focus(const void* controller)
{
    Entry* entry = entry_of(controller);
    if (entry)
        SetFocus(entry->window); /* MoveFocus: the focus goes into the web view */
}

void standin_window_close(const void* controller)
{
    Entry* entry = entry_of(controller);
    if (!entry)
        return;
    DestroyWindow(entry->window);
    entry->window = NULL;
    entry->controller = NULL;
}
