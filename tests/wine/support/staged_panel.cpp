// Staging and running orvella.exe beside the stand-in runtime.
#include "wine/support/staged_panel.h"

#include <fstream>
#include <sstream>

#include "wine/support/wine_support.h"

namespace orvella::wine_test {
namespace {

std::string read_file(const std::wstring& path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

StagedPanel::StagedPanel(const PanelOptions& options)
{
    m_folder = windows_path(unix_temp_dir());
    const std::wstring exe = m_folder + L"\\orvella.exe";
    CopyFileW(options.executable.empty() ? L"Z:" ORVELLA_EXE_W : options.executable.c_str(), exe.c_str(), FALSE);
    if (options.with_loader)
        CopyFileW(L"Z:" ORVELLA_STANDIN_DLL_W, (m_folder + L"\\WebView2Loader.dll").c_str(), FALSE);
    {
        std::ofstream script((m_folder + L"\\script.txt").c_str(), std::ios::binary);
        for (const std::string& step : options.script)
            script << step << "\n";
    }

    std::vector<std::pair<std::wstring, std::wstring>> variables = {
        {L"ORVELLA_STANDIN_LOG", m_folder + L"\\standin.log"},
        {L"ORVELLA_STANDIN_SCRIPT", m_folder + L"\\script.txt"},
        {L"ORVELLA_STANDIN_MODE", std::wstring(options.mode.begin(), options.mode.end())},
    };
    for (const auto& [name, value] : variables)
        SetEnvironmentVariableW(name.c_str(), value.empty() ? nullptr : value.c_str());

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE errors = CreateFileW((m_folder + L"\\stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (options.capture_errors) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = errors;
        startup.hStdOutput = errors;
    }
    PROCESS_INFORMATION process{};
    std::wstring line = L"\"" + exe + L"\"";
    const DWORD flags = options.capture_errors ? 0 : DETACHED_PROCESS;
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, options.capture_errors, flags, nullptr, m_folder.c_str(),
                       &startup, &process)) {
        CloseHandle(process.hThread);
        m_process = process.hProcess;
        m_id = process.dwProcessId;
    }
    CloseHandle(errors);
    for (const auto& variable : variables)
        SetEnvironmentVariableW(variable.first.c_str(), nullptr);
}

StagedPanel::~StagedPanel()
{
    if (m_process == nullptr)
        return;
    if (WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
        TerminateProcess(m_process, 1);
        WaitForSingleObject(m_process, 5000);
    }
    CloseHandle(m_process);
}

std::optional<DWORD> StagedPanel::wait_exit(std::chrono::milliseconds limit)
{
    return wait_process_exit(m_process, limit);
}

std::vector<std::string> StagedPanel::log() const
{
    std::vector<std::string> lines;
    std::istringstream text(read_file(m_folder + L"\\standin.log"));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

std::string StagedPanel::standard_error() const { return read_file(m_folder + L"\\stderr.txt"); }

long StagedPanel::find(const std::string& prefix) const
{
    const auto lines = log();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0)
            return static_cast<long>(i);
    return -1;
}

}  // namespace orvella::wine_test
