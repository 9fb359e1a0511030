// Installs an MSI with the installer's basic UI and prints what it tells the user, so a test can
// read the message of a launch condition that a silent msiexec only turns into an exit code.
//   msi_probe.exe <package.msi> [PROPERTY=value ...]
// Prints "message <type>: <text>" for what reaches an external UI handler, "dialog <title>:
// <text>" for every message box the installer opens (each is answered with OK), then
// "result <code>" (the MsiInstallProductW result).
#include <windows.h>

#include <msi.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring window_text(HWND window) {
    wchar_t buffer[2048] = {};
    GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

const char* type_name(UINT type) {
    switch (type & 0xFF000000U) {
    case INSTALLMESSAGE_FATALEXIT: return "fatal";
    case INSTALLMESSAGE_ERROR: return "error";
    case INSTALLMESSAGE_WARNING: return "warning";
    case INSTALLMESSAGE_USER: return "user";
    default: return "other";
    }
}

// The installer calls this for every message the filter lets through; 0 lets its own UI show
// the message as well.
int WINAPI on_message(void*, UINT type, LPCWSTR text) noexcept {
    std::printf("message %s: %s\n", type_name(type), utf8(text != nullptr ? text : L"").c_str());
    std::fflush(stdout);
    return 0;
}

// Message boxes are dialogs (class #32770) of this process; their text is a Static child.
BOOL CALLBACK collect_static(HWND child, LPARAM out) noexcept {
    wchar_t class_name[32] = {};
    GetClassNameW(child, class_name, static_cast<int>(std::size(class_name)));
    if (std::wstring(class_name) == L"Static") {
        auto* text = reinterpret_cast<std::wstring*>(out);
        text->append(window_text(child));
    }
    return TRUE;
}

BOOL CALLBACK answer_dialog(HWND window, LPARAM) noexcept {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t class_name[32] = {};
    GetClassNameW(window, class_name, static_cast<int>(std::size(class_name)));
    if (process != GetCurrentProcessId() || std::wstring(class_name) != L"#32770" || !IsWindowVisible(window)) {
        return TRUE;
    }
    std::wstring text;
    EnumChildWindows(window, collect_static, reinterpret_cast<LPARAM>(&text));
    std::printf("dialog %s: %s\n", utf8(window_text(window)).c_str(), utf8(text).c_str());
    std::fflush(stdout);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fputs("usage: msi_probe.exe <package.msi> [PROPERTY=value ...]\n", stderr);
        return 2;
    }
    std::wstring properties;
    for (int i = 2; i < argc; ++i)
        properties += (i > 2 ? L" " : L"") + std::wstring(argv[i]);
    MsiSetInternalUI(INSTALLUILEVEL_BASIC, nullptr);
    MsiSetExternalUIW(on_message, INSTALLLOGMODE_FATALEXIT | INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING |
                                      INSTALLLOGMODE_USER, nullptr);
    // The installer's message boxes are modal on the installing thread: answer them from here.
    std::atomic<bool> done{false};
    std::thread watcher([&done] {
        while (!done.load()) {
            EnumWindows(answer_dialog, 0);
            Sleep(100);
        }
    });
    const UINT result = MsiInstallProductW(argv[1], properties.c_str());
    done.store(true);
    watcher.join();
    std::printf("result %u\n", result);
    return 0;
}
