// One panel per session on Windows: a named mutex in the session's namespace, and a message to
// the panel process's own message-only window, which brings the panel forward.
#include "app/win32/single_instance_win32.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/win32/executable_path.h"
#include "platform/win32/utf16.h"

namespace orvella::app::win32 {

namespace {

constexpr wchar_t kClass[] = L"OrvellaSingleInstance";

// How long a later start looks for the window of a panel that holds the mutex but is still
// creating it (both started within moments of each other).
constexpr auto kPatience = std::chrono::seconds(5);

std::wstring file_name_of(std::wstring path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        path.erase(0, slash + 1);
    CharLowerBuffW(path.data(), static_cast<DWORD>(path.size()));
    return path;
}

std::optional<std::wstring> own_file_name()
{
    const std::wstring path = platform::win32::executable_path();
    if (path.empty())
        return std::nullopt;
    return file_name_of(path);
}

// The window is trusted only when a process of this program in this session owns it: any
// program may make a message-only window of that class and name.
bool is_ours(HWND window, DWORD& process_id)
{
    process_id = 0;
    if (GetWindowThreadProcessId(window, &process_id) == 0 || process_id == 0)
        return false;
    DWORD theirs = 0;
    DWORD mine = 0;
    if (!ProcessIdToSessionId(process_id, &theirs) || !ProcessIdToSessionId(GetCurrentProcessId(), &mine)
        || theirs != mine)
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr)
        return false;
    wchar_t path[MAX_PATH * 2] = {};
    DWORD length = MAX_PATH * 2;
    const bool read = QueryFullProcessImageNameW(process, 0, path, &length) != FALSE;
    CloseHandle(process);
    const std::optional<std::wstring> own = own_file_name();
    return read && own && file_name_of(std::wstring(path, length)) == *own;
}

class Win32SingleInstance final : public SingleInstance {
public:
    Win32SingleInstance() = default;
    Win32SingleInstance(const Win32SingleInstance&) = delete;
    Win32SingleInstance& operator=(const Win32SingleInstance&) = delete;
    ~Win32SingleInstance() override
    {
        if (m_window != nullptr)
            DestroyWindow(m_window);
        if (m_mutex != nullptr)
            CloseHandle(m_mutex);
    }

    Result<InstanceRole> claim(std::string_view identifier, std::function<void()> on_request) override
    {
        const std::optional<std::wstring> id = platform::win32::to_utf16(identifier);
        if (!id || id->empty())
            return fail("the identifier cannot name a mutex");
        m_request = RegisterWindowMessageW((*id + L".come-forward").c_str());
        if (m_request == 0)
            return fail("cannot register the window message: " + platform::win32::system_error_text(GetLastError()));
        const std::wstring name = L"Local\\" + *id;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
            const DWORD error = GetLastError();
            if (mutex == nullptr)
                return fail("cannot create the mutex " + std::string(identifier) + ": "
                            + platform::win32::system_error_text(error));
            if (error != ERROR_ALREADY_EXISTS) {
                m_mutex = mutex;
                m_on_request = std::move(on_request);
                return listen(*id);
            }
            const bool asked = ask_holder(*id);
            // Our handle would keep the mutex alive after its holder died: let go before trying again.
            CloseHandle(mutex);
            if (asked)
                return InstanceRole::Secondary;
            if (std::chrono::steady_clock::now() > deadline)
                return InstanceRole::Secondary;  // it runs but does not answer: still no second panel
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void bring_forward(const host::AppHandle& app, std::string_view window_label) override
    {
        (void)app.with_platform_window(window_label, [](void* handle) {
            HWND window = static_cast<HWND>(handle);
            if (IsIconic(window))
                ShowWindow(window, SW_RESTORE);
            else if (!IsWindowVisible(window))
                ShowWindow(window, SW_SHOW);
            BringWindowToTop(window);
            // The later start allowed this process the foreground (AllowSetForegroundWindow).
            SetForegroundWindow(window);
        });
    }

private:
    // The window that hears later starts: message-only, so it is never shown; messages posted to
    // it wait in the queue until the panel's loop (or a nested one) takes them.
    Result<InstanceRole> listen(const std::wstring& id)
    {
        HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &window_proc;
        window_class.hInstance = instance;
        window_class.lpszClassName = kClass;
        if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return fail("cannot register the single-instance window class: "
                        + platform::win32::system_error_text(GetLastError()));
        m_window = CreateWindowExW(0, kClass, id.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
        if (m_window == nullptr)
            return fail("cannot create the single-instance window: " + platform::win32::system_error_text(GetLastError()));
        return InstanceRole::Primary;
    }

    bool ask_holder(const std::wstring& id) const
    {
        HWND window = FindWindowExW(HWND_MESSAGE, nullptr, kClass, id.c_str());
        DWORD process_id = 0;
        if (window == nullptr || !is_ours(window, process_id))
            return false;
        // The panel may only take the foreground if the start the user made lets it.
        AllowSetForegroundWindow(process_id);
        return PostMessageW(window, m_request, 0, 0) != FALSE;
    }

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
    {
        try {
            if (message == WM_NCCREATE) {
                const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
                SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            } else if (auto* self = reinterpret_cast<Win32SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
                       self != nullptr && message == self->m_request && self->m_request != 0) {
                if (self->m_on_request)
                    self->m_on_request();
                return 0;
            }
        } catch (...) {
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    UINT m_request = 0;
    HANDLE m_mutex = nullptr;
    HWND m_window = nullptr;
    std::function<void()> m_on_request;
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance() { return std::make_unique<Win32SingleInstance>(); }

}  // namespace orvella::app::win32
