// The desktop interface on Win32: the user32/shell32/kernel32 calls the commands rely on (integrity levels and clipboard formats in files of their own).
#include "platform/win32/win32_desktop.h"

#include <shellapi.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/win32/clipboard_content.h"
#include "platform/win32/integrity.h"
#include "platform/win32/utf16.h"

namespace orvella::platform::win32 {
namespace {

constexpr wchar_t kOwnerClassName[] = L"OrvellaClipboardOwner";

HWND to_hwnd(NativeWindow window) { return reinterpret_cast<HWND>(window.id); }

// Closes the clipboard on every path out of a clipboard operation.
class ClipboardSession {
public:
    ClipboardSession() = default;
    ClipboardSession(const ClipboardSession&) = delete;
    ClipboardSession& operator=(const ClipboardSession&) = delete;
    ~ClipboardSession() { CloseClipboard(); }
};

bool place_exclusion_formats()
{
    const DWORD zero = 0;
    for (std::wstring_view name : {kHistoryExclusionFormat, kCloudExclusionFormat}) {
        const UINT format = RegisterClipboardFormatW(std::wstring(name).c_str());
        if (format == 0 || !place(format, global_copy(&zero, sizeof zero)))
            return false;
    }
    return true;
}

// Wipes text that may be a patient's before its memory goes back to the heap.
void wipe(std::optional<std::wstring>& text)
{
    if (text && !text->empty())
        SecureZeroMemory(text->data(), text->size() * sizeof(wchar_t));
    text.reset();
}

}  // namespace

Result<std::unique_ptr<Win32Desktop>> Win32Desktop::create(SendInputFunction send_input)
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32Desktop::owner_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kOwnerClassName;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("cannot register the clipboard owner class: " + system_error_text(GetLastError()));
    HWND owner = CreateWindowExW(0, kOwnerClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!owner)
        return fail("cannot create the clipboard owner window: " + system_error_text(GetLastError()));
    std::unique_ptr<Win32Desktop> desktop(new Win32Desktop(owner, send_input ? send_input : &SendInput));
    SetWindowLongPtrW(owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(desktop.get()));
    return desktop;
}

Win32Desktop::Win32Desktop(HWND owner, SendInputFunction send_input)
    : m_owner(owner), m_send_input(send_input), m_guard(ForegroundGuard::start())
{
}

Win32Desktop::~Win32Desktop()
{
    // Still reachable from the window procedure: the destruction sends WM_RENDERALLFORMATS while
    // we own text not rendered yet, and that text must stay on the clipboard after us.
    DestroyWindow(m_owner);  // also ends its pending timers
    SetWindowLongPtrW(m_owner, GWLP_USERDATA, 0);
    wipe(m_offered);
}

std::optional<NativeWindow> Win32Desktop::foreground_window()
{
    HWND window = m_guard ? m_guard->reclaim_foreground(kReclaimLimit) : GetForegroundWindow();
    if (!window)
        return std::nullopt;
    return NativeWindow{reinterpret_cast<std::uintptr_t>(window)};
}

ProcessId Win32Desktop::window_process_id(NativeWindow window)
{
    DWORD process = 0;
    GetWindowThreadProcessId(to_hwnd(window), &process);
    return process;
}

ProcessId Win32Desktop::current_process_id() { return GetCurrentProcessId(); }

bool Win32Desktop::open_clipboard()
{
    // Another program may hold the clipboard for a moment; OpenClipboard fails at once then.
    for (int attempt = 1;; ++attempt) {
        if (OpenClipboard(m_owner))
            return true;
        if (attempt == kClipboardOpenAttempts)
            return false;
        // The holder may be a reader that waits for us to render our text (WM_RENDERFORMAT is
        // sent to the owner window): answer sent messages while waiting, or both sides wait out
        // the retries and our write fails.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(kClipboardOpenRetryDelay.count()),
                                  QS_SENDMESSAGE);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

Result<std::string> Win32Desktop::read_clipboard_text()
{
    if (!open_clipboard())
        return fail("the clipboard is held by another program");
    ClipboardSession session;
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT))
        return fail("The clipboard contents were not available in the requested format or the clipboard is empty.");
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    const auto* text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
    if (!text)
        return fail("Unknown error while interacting with the clipboard: " + system_error_text(GetLastError()));
    // The block may lack its NUL; never read past its end.
    const std::size_t capacity = GlobalSize(data) / sizeof(wchar_t);
    std::size_t length = 0;
    while (length < capacity && text[length] != L'\0')
        ++length;
    std::optional<std::string> utf8 = to_utf8(std::wstring_view(text, length));
    GlobalUnlock(data);
    if (!utf8)
        return fail("Unknown error while interacting with the clipboard: the text is not valid UTF-16");
    return std::move(*utf8);
}

Result<ClipboardStamp, ClipboardFailure> Win32Desktop::write_clipboard_text(std::string_view utf8, ClipboardPrivacy privacy)
{
    std::optional<std::wstring> wide = to_utf16(utf8);
    if (!wide)
        return ClipboardFailure::CouldNotPlaceText;
    if (!open_clipboard())
        return ClipboardFailure::HeldByAnotherParty;
    {
        ClipboardSession session;
        EmptyClipboard();  // drops our earlier offer (WM_DESTROYCLIPBOARD); placing the data decides
        // The marks are placed at once: a clipboard history reads them when the clipboard closes,
        // before anybody asks for the text.
        if (privacy == ClipboardPrivacy::Private && !place_exclusion_formats()) {
            EmptyClipboard();  // never leave private text without its exclusions
            return ClipboardFailure::CouldNotPlaceText;
        }
        // Delayed rendering: a remote-session client asks for the text only when the remote
        // program reads it, and that request tells the write-back when it may go ahead.
        // Such a call returns no handle even when it works: the format's presence tells.
        SetClipboardData(CF_UNICODETEXT, nullptr);
        if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) {
            EmptyClipboard();
            return ClipboardFailure::CouldNotPlaceText;
        }
        wipe(m_offered);
        m_offered = std::move(*wide);
        m_offered_requested = false;
        m_offered_stamp = 0;
    }
    // Closing the clipboard counts as a change too (Wine), so the stamp is read after it.
    m_offered_stamp = GetClipboardSequenceNumber();
    return ClipboardStamp{m_offered_stamp};
}

bool Win32Desktop::clipboard_unchanged_since(ClipboardStamp stamp)
{
    if (GetClipboardSequenceNumber() == stamp.value)
        return true;
    // Windows counts the rendering of delayed data as a change ("the sequence number is not
    // incremented until the changes are rendered":
    // https://learn.microsoft.com/en-us/windows/win32/api/winuser/nf-winuser-getclipboardsequencenumber).
    // The clipboard still holds that write while we own it and nobody has emptied it since:
    // emptying it sends us WM_DESTROYCLIPBOARD, which drops the offered text.
    return stamp.value != 0 && stamp.value == m_offered_stamp && m_offered && GetClipboardOwner() == m_owner;
}

bool Win32Desktop::clipboard_requested_since(ClipboardStamp stamp)
{
    return m_offered_requested && stamp.value == m_offered_stamp;
}

void Win32Desktop::render_offered_text() noexcept
{
    // The requester holds the clipboard open: SetClipboardData without opening it (WM_RENDERFORMAT).
    if (!m_offered)
        return;
    if (place(CF_UNICODETEXT, global_copy(m_offered->c_str(), (m_offered->size() + 1) * sizeof(wchar_t))))
        m_offered_requested = true;
}

void Win32Desktop::render_all_formats() noexcept
{
    // Another program may have taken the clipboard between the message and our open
    // (WM_RENDERALLFORMATS): render only while it is still ours.
    if (!m_offered || !OpenClipboard(m_owner))
        return;
    if (GetClipboardOwner() == m_owner)
        (void)place(CF_UNICODETEXT, global_copy(m_offered->c_str(), (m_offered->size() + 1) * sizeof(wchar_t)));
    CloseClipboard();
}

void Win32Desktop::drop_offered_text() noexcept { wipe(m_offered); }

std::string Win32Desktop::window_program_name(NativeWindow window)
{
    const DWORD process_id = window_process_id(window);
    if (process_id == 0)
        return {};
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process)
        return {};
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    BOOL read = QueryFullProcessImageNameW(process, 0, path.data(), &length);
    if (!read && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        path.assign(32768, L'\0');  // the longest path the system has
        length = static_cast<DWORD>(path.size());
        read = QueryFullProcessImageNameW(process, 0, path.data(), &length);
    }
    CloseHandle(process);
    if (!read)
        return {};
    path.resize(length);
    const std::size_t slash = path.find_last_of(L"\\/");
    return to_utf8(slash == std::wstring::npos ? path : path.substr(slash + 1)).value_or(std::string());
}

bool Win32Desktop::window_refuses_input(NativeWindow window)
{
    const DWORD process_id = window_process_id(window);
    if (process_id == 0 || process_id == GetCurrentProcessId())
        return false;
    return input_refused(current_process_integrity(), process_integrity(process_id));
}

Result<ClipboardSnapshot> Win32Desktop::read_clipboard(std::size_t max_bytes)
{
    if (!open_clipboard())
        return fail("the clipboard is held by another program");
    ClipboardSession session;
    return copy_open_clipboard(max_bytes);
}

Result<ClipboardStamp, ClipboardFailure> Win32Desktop::write_clipboard(const ClipboardSnapshot& snapshot)
{
    if (!open_clipboard())
        return ClipboardFailure::HeldByAnotherParty;
    bool placed = false;
    {
        ClipboardSession session;
        EmptyClipboard();
        placed = place_snapshot(snapshot);
    }
    if (!placed)
        return ClipboardFailure::CouldNotPlaceText;
    return ClipboardStamp{GetClipboardSequenceNumber()};
}

std::size_t Win32Desktop::send_keys(std::span<const KeyRecord> records)
{
    if (records.empty())
        return 0;
    // Remote-desktop and published-application clients forward scan codes and lose keys without
    // one, so each record carries the scan code of the layout the target types with; without
    // KEYEVENTF_SCANCODE the target still gets the virtual key.
    HKL layout = GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
    std::vector<INPUT> inputs(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const UINT key = static_cast<UINT>(records[i].key);
        UINT scan = layout ? MapVirtualKeyExW(key, MAPVK_VK_TO_VSC, layout) : 0;
        if (scan == 0)
            scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
        inputs[i].type = INPUT_KEYBOARD;
        inputs[i].ki.wVk = static_cast<WORD>(key);
        inputs[i].ki.wScan = static_cast<WORD>(scan);
        inputs[i].ki.dwFlags = records[i].action == KeyAction::Up ? KEYEVENTF_KEYUP : 0;
        inputs[i].ki.time = 0;
        inputs[i].ki.dwExtraInfo = 0;
    }
    return m_send_input(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

std::uint64_t Win32Desktop::extended_style(NativeWindow window)
{
    return static_cast<std::uint64_t>(static_cast<ULONG_PTR>(GetWindowLongPtrW(to_hwnd(window), GWL_EXSTYLE)));
}

void Win32Desktop::set_extended_style(NativeWindow window, std::uint64_t style)
{
    SetWindowLongPtrW(to_hwnd(window), GWL_EXSTYLE, static_cast<LONG_PTR>(style));
}

void Win32Desktop::bring_to_foreground(NativeWindow window) { SetForegroundWindow(to_hwnd(window)); }

bool Win32Desktop::open_url(std::string_view utf8_url)
{
    std::optional<std::wstring> url = to_utf16(utf8_url);
    if (!url)
        return false;
    HINSTANCE result = ShellExecuteW(nullptr, L"open", url->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(result) > 32;
}

void Win32Desktop::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void Win32Desktop::run_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    const UINT_PTR id = m_next_timer++;
    const auto milliseconds = static_cast<UINT>(delay.count() < 0 ? 0 : delay.count());
    m_tasks.emplace(id, std::move(task));
    if (!SetTimer(m_owner, id, milliseconds, nullptr))
        m_tasks.erase(id);
}

void Win32Desktop::run_timer(UINT_PTR id) noexcept
{
    KillTimer(m_owner, id);  // one shot
    auto found = m_tasks.find(id);
    if (found == m_tasks.end())
        return;
    std::function<void()> task = std::move(found->second);
    m_tasks.erase(found);
    try {
        if (task)
            task();
    } catch (...) {
        // A task's failure has nobody to report to; the loop must go on.
    }
}

LRESULT CALLBACK Win32Desktop::owner_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    auto* desktop = reinterpret_cast<Win32Desktop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (desktop) {
        switch (message) {
        case WM_TIMER: desktop->run_timer(wparam); return 0;
        case WM_RENDERFORMAT:
            if (wparam == CF_UNICODETEXT)
                desktop->render_offered_text();
            return 0;
        case WM_RENDERALLFORMATS: desktop->render_all_formats(); return 0;
        case WM_DESTROYCLIPBOARD: desktop->drop_offered_text(); return 0;
        default: break;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace orvella::platform::win32
