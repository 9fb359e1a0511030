// The Windows process entry: a window-subsystem program that takes no arguments, builds the
// platform bundle (Win32 host backend, Win32 desktop, Win32 panel hooks, one panel per session)
// and hands the main thread to the host for good.
#include <windows.h>

#include <shlobj.h>

#include "app/startup.h"
#include "app/win32/autostart_win32.h"
#include "app/win32/crash_log_win32.h"
#include "app/win32/policy_registry.h"
#include "app/win32/panel_hooks_win32.h"
#include "app/win32/single_instance_win32.h"
#include "app/win32/win32_worker_thread.h"
#include "host/win32/win32_backend.h"
#include "platform/win32/executable_path.h"
#include "platform/win32/utf16.h"
#include "platform/win32/win32_desktop.h"

namespace {

// A user who starts the program from the Start menu never sees standard error: when it leads
// nowhere (no console, no pipe, no file), a fatal message is shown in a message box as well.
void show_fatal_message(std::string_view message) noexcept
{
    try {
        HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        if (error != nullptr && error != INVALID_HANDLE_VALUE && GetFileType(error) != FILE_TYPE_UNKNOWN)
            return;
        const std::wstring text = orvella::platform::win32::to_utf16(message).value_or(L"Orvella could not start.");
        MessageBoxW(nullptr, text.c_str(), L"Orvella", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    } catch (...) {
    }
}

// %LOCALAPPDATA%\<identifier>, the web view's data folder too: the log stays on the machine
// rather than roaming with the profile.
std::optional<std::filesystem::path> local_data_folder(std::string_view identifier)
{
    PWSTR base = nullptr;
    std::optional<std::filesystem::path> folder;
    const auto name = orvella::platform::win32::to_utf16(identifier);
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &base)) && base != nullptr && name)
        folder = std::filesystem::path(base) / *name;
    CoTaskMemFree(base);
    return folder;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    using namespace orvella;
    host::set_fatal_reporter(&show_fatal_message);
    app::PlatformBundle bundle;
    bundle.worker = app::make_win32_worker_thread();
    bundle.make_backend = &host::win32::create_win32_backend;
    bundle.make_desktop = []() -> std::unique_ptr<platform::Desktop> {
        auto desktop = platform::win32::Win32Desktop::create();
        if (!desktop)
            return nullptr;  // the commands then answer that the desktop layer is unavailable
        return std::move(desktop.value());
    };
    bundle.panel_hooks = app::win32::panel_hooks();
    bundle.single_instance = app::win32::make_single_instance();
    bundle.data_folder = &local_data_folder;
    bundle.install_crash_log = &app::win32::install_crash_log;
    bundle.read_policy = &app::win32::read_policy_registry;
    bundle.make_autostart = [](const config::AppConfig& config) -> std::unique_ptr<app::Autostart> {
        const auto name = platform::win32::to_utf16(config.product_name.value_or("Orvella"));
        const std::wstring executable = platform::win32::executable_path();
        if (!name || executable.empty())
            return nullptr;
        return std::make_unique<app::win32::RunKeyAutostart>(*name, executable);
    };
    app::run_program(std::move(bundle));
}
