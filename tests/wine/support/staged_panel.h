// The real orvella.exe staged in a folder of its own beside the stand-in WebView2 runtime, run
// with a script for the stand-in, its log and standard error read back.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvella::wine_test {

struct PanelOptions {
    std::vector<std::string> script;  // the stand-in's steps (see tests/wine/standin)
    std::string mode;                 // ORVELLA_STANDIN_MODE: "", "no-runtime", "no-controller"
    bool with_loader = true;          // false: no WebView2Loader.dll beside the executable
    bool capture_errors = true;       // false: standard error leads nowhere, as from the Start menu
    std::wstring executable;          // another build of orvella.exe (Z:... path); default: this build's
};

class StagedPanel {
public:
    explicit StagedPanel(const PanelOptions& options);
    ~StagedPanel();  // ends the process if it still runs
    StagedPanel(const StagedPanel&) = delete;
    StagedPanel& operator=(const StagedPanel&) = delete;

    bool started() const { return m_process != nullptr; }
    DWORD id() const { return m_id; }
    // The panel's own folder (its working directory, where the stand-in's "await" looks).
    const std::wstring& folder() const { return m_folder; }
    // Pumps this thread's messages while waiting; the exit code, or nothing on time-out.
    std::optional<DWORD> wait_exit(std::chrono::milliseconds limit);
    // The stand-in's log so far, one call per line.
    std::vector<std::string> log() const;
    std::string standard_error() const;
    // Whether a log line starts with the text; the index of the first such line otherwise -1.
    long find(const std::string& prefix) const;

private:
    std::wstring m_folder;
    HANDLE m_process = nullptr;
    DWORD m_id = 0;
};

}  // namespace orvella::wine_test
