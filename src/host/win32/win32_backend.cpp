// The Win32 backend's set-up and teardown, its message loop and the tasks posted to the
// user-interface thread (the class: win32_backend_class.h).
#include "host/win32/win32_backend.h"

#include <shlobj.h>

#include "host/host_core.h"
#include "host/win32/msi_installation.h"
#include "host/win32/win32_backend_class.h"
#include "platform/win32/utf16.h"

namespace orvella::host::win32 {
namespace {

constexpr wchar_t kTaskWindowClass[] = L"OrvellaHostTasks";
constexpr UINT kRunTasks = WM_APP + 1;
constexpr WORD kProgramIconResource = 32512;

// %LOCALAPPDATA%\<identifier>: the web view keeps the page's cookies and storage there.
std::wstring user_data_folder(std::string_view identifier)
{
    PWSTR base = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)) && base != nullptr)
        folder = std::wstring(base) + L"\\" + platform::win32::to_utf16(identifier).value_or(L"orvella");
    CoTaskMemFree(base);
    return folder;
}

// For support: which runtime the loader (already loaded from the program's folder) would start.
void log_runtime_version(Log& log)
{
    using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
    HMODULE loader = GetModuleHandleW(kLoaderDll);
    auto get = loader != nullptr ? reinterpret_cast<GetVersion>(reinterpret_cast<void*>(
                                       GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")))
                                 : nullptr;
    LPWSTR version = nullptr;
    const HRESULT got = get != nullptr ? get(nullptr, &version) : E_NOTIMPL;
    if (SUCCEEDED(got) && version != nullptr)
        log.write(LogLevel::Info, "start", "web engine: WebView2 Runtime " + platform::win32::to_utf8(version).value_or("?"));
    else
        log.write(LogLevel::Warning, "start", "web engine: the WebView2 Runtime's version is unknown, " + hresult_text(got));
    CoTaskMemFree(version);
}

}  // namespace

Win32Backend::Win32Backend(HostCore& core)
    : m_core(core),
      m_menus(Win32Menus::Hooks{
          [this](std::string_view label) -> HWND {
              const WindowEntry* entry = find(label);
              return entry != nullptr ? entry->window : nullptr;
          },
          [this](std::function<void()> task) { post_to_ui_thread(std::move(task)); },
          core.menu_events()})
{
}

Win32Backend::~Win32Backend()
{
    // Tasks never run (the loop has ended) may hold web views: they go while COM still works.
    {
        std::deque<std::function<void()>> dropped;
        std::lock_guard lock(m_tasks_mutex);
        dropped.swap(m_tasks);
    }
    // The notification area keeps icons of a process that is gone until the mouse passes
    // over them: every icon is deleted here, before anything else goes.
    m_tray.reset();
    if (m_tray_icon)
        DestroyIcon(m_tray_icon);
    for (auto& entry : m_entries) {
        entry->view.reset();
        if (entry->window)
            DestroyWindow(entry->window);
    }
    m_environment.Reset();
    if (m_tasks_window)
        DestroyWindow(m_tasks_window);
    if (m_icon)
        DestroyIcon(m_icon);
    if (m_com_initialised)
        CoUninitialize();
}

Status Win32Backend::init()
{
    // Logical sizes are scaled per monitor by the host itself.
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    if (Status created = create_task_window(); !created)
        return created;
    m_icon = icon_from_rgba(m_core.config().default_window_icon);
    create_tray();
    // The runtime's objects live in this thread's single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(com))
        return fail("cannot initialise COM on the user-interface thread: " + hresult_text(com));
    m_com_initialised = true;
    return create_environment();
}

Status Win32Backend::create_task_window()
{
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &tasks_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kTaskWindowClass;
    if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("cannot register the host's task window: " + platform::win32::system_error_text(GetLastError()));
    m_tasks_window = CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!m_tasks_window)
        return fail("cannot create the host's task window: " + platform::win32::system_error_text(GetLastError()));
    SetWindowLongPtrW(m_tasks_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return {};
}

void Win32Backend::create_tray()
{
    m_tray_icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kProgramIconResource),
                                                IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), 0));
    Result<std::unique_ptr<Win32Tray>> tray =
        Win32Tray::create(Win32Tray::Hooks{m_core.menu_events()}, m_tray_icon ? m_tray_icon : m_icon);
    if (tray)
        m_tray = std::move(tray.value());  // without it, tray operations answer that none is available
}

Status Win32Backend::create_environment()
{
    Result<WebView2Runtime> runtime = WebView2Runtime::load();
    if (!runtime)
        return runtime.failure();
    m_runtime.emplace(std::move(runtime.value()));
    log_runtime_version(m_core.log());
    // The runtime takes a proxy only as a browser argument; none leaves it to the system's.
    m_environment_settings.additional_browser_arguments =
        platform::win32::to_utf16(config::proxy_browser_argument(m_core.proxy())).value_or(L"");
    m_environment_settings.user_data_folder = user_data_folder(m_core.config().identifier);
    m_environment_settings.secure_schemes.push_back(platform::win32::to_utf16(kLocalScheme).value_or(L""));
    // Local pages live at orvella://localhost/..., as on the other backend: that origin may
    // fetch its own content.
    m_environment_settings.allowed_origins.push_back(platform::win32::to_utf16(kLocalOrigin).value_or(L""));
    Result<ComPtr<ICoreWebView2Environment>> created = m_runtime->create_environment(m_environment_settings);
    if (!created)
        return created.failure();
    m_environment = std::move(created.value());
    return {};
}

int Win32Backend::run_loop()
{
    MSG message{};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0)
            return static_cast<int>(message.wParam);
        if (got == -1)
            return 1;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Win32Backend::post_to_ui_thread(std::function<void()> task)
{
    {
        std::lock_guard lock(m_tasks_mutex);
        m_tasks.push_back(std::move(task));
    }
    PostMessageW(m_tasks_window, kRunTasks, 0, 0);
}

void Win32Backend::run_tasks() noexcept
{
    std::deque<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_tasks_mutex);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks) {
        try {
            task();
        } catch (...) {
            // A posted task has nobody to report to; the loop goes on.
        }
    }
}

LRESULT CALLBACK Win32Backend::tasks_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    if (message == kRunTasks) {
        if (auto* backend = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            backend->run_tasks();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// dpkg plays no part here: only the Windows Installer's registration counts.
std::optional<std::string> Win32Backend::package_type(const config::AppConfig&) const { return msi_package_type(); }

Result<std::unique_ptr<HostBackend>> create_win32_backend(HostCore& core)
{
    auto backend = std::make_unique<Win32Backend>(core);
    if (Status ready = backend->init(); !ready)
        return ready.failure();
    return std::unique_ptr<HostBackend>(std::move(backend));
}

}  // namespace orvella::host::win32
