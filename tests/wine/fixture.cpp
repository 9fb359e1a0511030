// A second process for the Win32 tests: holds the clipboard, or offers an EDIT control to paste into.
//   fixture hold-clipboard <milliseconds>
//   fixture read-clipboard       (opens the clipboard, signals, reads its text 300 ms later; exit code 0 when it got some)
//   fixture edit <title>         (the EDIT control's key messages are logged: support/fixture_messages.h)
// Signals the event "Local\orvella-fixture-ready-<pid>" once it is in place.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "support/fixture_messages.h"

namespace {

using orvella::wine_test::SeenKey;

std::vector<SeenKey> g_keys;
WNDPROC g_edit_proc = nullptr;

LRESULT CALLBACK logging_edit_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    if (message == WM_KEYDOWN || message == WM_KEYUP)
        g_keys.push_back({message == WM_KEYUP, static_cast<std::uint16_t>(wparam), static_cast<std::uint32_t>(lparam),
                          (GetKeyState(VK_CONTROL) & 0x8000) != 0});
    return CallWindowProcW(g_edit_proc, window, message, wparam, lparam);
}

void signal_ready()
{
    const std::wstring name = L"Local\\orvella-fixture-ready-" + std::to_wstring(GetCurrentProcessId());
    if (HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str())) {
        SetEvent(ready);
        CloseHandle(ready);
    }
}

HWND create_window(const wchar_t* title)
{
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept -> LRESULT {
        if (message == WM_CLOSE) {
            PostQuitMessage(0);
            return 0;
        }
        if (message == orvella::wine_test::kFixtureKeyCount)
            return static_cast<LRESULT>(g_keys.size());
        if (message == orvella::wine_test::kFixtureKeyAt)
            return wparam < g_keys.size() ? orvella::wine_test::pack_key(g_keys[wparam]) : 0;
        if (message == orvella::wine_test::kFixtureControlState)
            return GetKeyState(VK_CONTROL);
        if (message == WM_SETFOCUS) {
            if (HWND edit = FindWindowExW(window, nullptr, L"EDIT", nullptr))
                SetFocus(edit);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    };
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"OrvellaFixture";
    RegisterClassExW(&window_class);
    return CreateWindowExW(0, L"OrvellaFixture", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 300, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

int hold_clipboard(int milliseconds)
{
    HWND owner = create_window(L"Orvella fixture clipboard");
    if (!OpenClipboard(owner))
        return 2;
    signal_ready();
    Sleep(static_cast<DWORD>(milliseconds));
    CloseClipboard();
    return 0;
}

int read_clipboard()
{
    if (!OpenClipboard(nullptr))
        return 2;
    signal_ready();
    Sleep(300);  // the test stops answering messages once it sees the signal
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const bool got = data && GlobalLock(data);
    if (got)
        GlobalUnlock(data);
    CloseClipboard();
    return got ? 0 : 3;
}

int edit(const wchar_t* title)
{
    HWND window = create_window(title);
    HWND edit = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_AUTOVSCROLL, 0, 0, 380, 250,
                                window, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window || !edit)
        return 2;
    g_edit_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&logging_edit_proc)));
    SetForegroundWindow(window);
    SetFocus(edit);
    signal_ready();
    SetTimer(window, 1, 60000, nullptr);  // never outlive a broken test for long
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER && message.hwnd == window)
            break;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wcscmp(argv[1], L"hold-clipboard") == 0)
        return hold_clipboard(_wtoi(argv[2]));
    if (argc == 2 && std::wcscmp(argv[1], L"read-clipboard") == 0)
        return read_clipboard();
    if (argc == 3 && std::wcscmp(argv[1], L"edit") == 0)
        return edit(argv[2]);
    return 64;
}
