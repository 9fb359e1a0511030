// The desktop interface on Win32: exactly the user32/shell32/kernel32 calls the commands rely on.
#include "platform/win32/win32_desktop.h"

#include <shellapi.h>

#include <cstring>
#include <thread>
#include <vector>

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

// A movable, zero-initialised global block holding `bytes`; nullptr on failure.
HGLOBAL global_copy(const void* data, std::size_t bytes)
{
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (!memory)
        return nullptr;
    void* target = GlobalLock(memory);
    if (!target) {
        GlobalFree(memory);
        return nullptr;
    }
    std::memcpy(target, data, bytes);
    GlobalUnlock(memory);
    return memory;
}

// Hands the block to the clipboard; the clipboard owns it only when this succeeds.
bool place(UINT format, HGLOBAL memory)
{
    if (!memory)
        return false;
    if (!SetClipboardData(format, memory)) {
        GlobalFree(memory);
        return false;
    }
    return true;
}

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

}  // namespace

Result<std::unique_ptr<Win32Desktop>> Win32Desktop::create()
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
    std::unique_ptr<Win32Desktop> desktop(new Win32Desktop(owner));
    SetWindowLongPtrW(owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(desktop.get()));
    return desktop;
}

Win32Desktop::Win32Desktop(HWND owner) : m_owner(owner), m_guard(ForegroundGuard::start()) {}

Win32Desktop::~Win32Desktop()
{
    SetWindowLongPtrW(m_owner, GWLP_USERDATA, 0);
    DestroyWindow(m_owner);  // also ends its pending timers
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
        Sleep(static_cast<DWORD>(kClipboardOpenRetryDelay.count()));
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
    if (!open_clipboard())
        return ClipboardFailure::HeldByAnotherParty;
    {
        ClipboardSession session;
        EmptyClipboard();  // a failure to empty is not fatal: placing the data decides
        std::optional<std::wstring> wide = to_utf16(utf8);
        if (!wide)
            return ClipboardFailure::CouldNotPlaceText;
        if (privacy == ClipboardPrivacy::Private && !place_exclusion_formats()) {
            EmptyClipboard();  // never leave private text without its exclusions
            return ClipboardFailure::CouldNotPlaceText;
        }
        if (!place(CF_UNICODETEXT, global_copy(wide->c_str(), (wide->size() + 1) * sizeof(wchar_t))))
            return ClipboardFailure::CouldNotPlaceText;
    }
    // Closing the clipboard counts as a change too (Wine), so the stamp is read after it.
    return ClipboardStamp{GetClipboardSequenceNumber()};
}

bool Win32Desktop::clipboard_unchanged_since(ClipboardStamp stamp)
{
    return GetClipboardSequenceNumber() == stamp.value;
}

std::string Win32Desktop::window_program_name(NativeWindow) { return {}; }

bool Win32Desktop::window_refuses_input(NativeWindow) { return false; }

Result<ClipboardSnapshot> Win32Desktop::read_clipboard(std::size_t max_bytes)
{
    auto text = read_clipboard_text();
    ClipboardSnapshot snapshot;
    if (text.ok() && text.value().size() <= max_bytes)
        snapshot.items.push_back({"CF_13", std::move(text).value()});
    return snapshot;
}

Result<ClipboardStamp, ClipboardFailure> Win32Desktop::write_clipboard(const ClipboardSnapshot& snapshot)
{
    for (const ClipboardItem& item : snapshot.items)
        if (item.format == "CF_13")
            return write_clipboard_text(item.bytes, ClipboardPrivacy::Ordinary);
    return write_clipboard_text("", ClipboardPrivacy::Ordinary);
}

bool Win32Desktop::clipboard_requested_since(ClipboardStamp) { return false; }

std::size_t Win32Desktop::send_keys(std::span<const KeyRecord> records)
{
    std::vector<INPUT> inputs(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        inputs[i].type = INPUT_KEYBOARD;
        inputs[i].ki.wVk = static_cast<WORD>(records[i].key);
        inputs[i].ki.wScan = 0;
        inputs[i].ki.dwFlags = records[i].action == KeyAction::Up ? KEYEVENTF_KEYUP : 0;
        inputs[i].ki.time = 0;
        inputs[i].ki.dwExtraInfo = 0;
    }
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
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
    if (message == WM_TIMER) {
        if (auto* desktop = reinterpret_cast<Win32Desktop*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
            desktop->run_timer(wparam);
            return 0;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace orvella::platform::win32
