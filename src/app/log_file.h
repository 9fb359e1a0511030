// The support log on disk: one size-capped file in the user's data folder, rotated to a few
// numbered older files, written one line at a time.
#pragma once

//  Lines read "2026-12-18T12:00:00.123Z INFO paste: <message>" (UTC, milliseconds); a message's
//  line breaks become spaces, so one write is one line. The file is flushed after every line:
//  support reads it after a crash, and the crash line is written beside it (crash_line below).
//
//  Failures are quiet by design: a log that cannot be opened, written or rotated disables itself
//  and the panel runs on; nothing here throws.
//
//  Threading: write() and set_level() may be called from any thread (one mutex). The observer
//  runs under that mutex, on the writing thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"

namespace orvella::app {

inline constexpr std::uintmax_t kLogFileBytes = 1024u * 1024u;  // one file, before it is rotated
inline constexpr int kLogFilesKept = 3;                           // orvella.log.1 … .3
inline constexpr std::string_view kLogFileName = "orvella.log";

// The log's file in the per-user data folder of the identifier: `<data>/logs/orvella.log`.
std::filesystem::path log_path_in(const std::filesystem::path& data_folder);

struct LogFileOptions {
    std::filesystem::path path;
    std::uintmax_t max_bytes = kLogFileBytes;
    int kept = kLogFilesKept;
    LogLevel level = LogLevel::Info;
};

// What the previous run left as its last line, read when the log opens.
enum class PreviousRun { None, CleanExit, Crashed, Unfinished };

class FileLog final : public Log {
public:
    // Opens (creates) the file and its folder; a log that cannot be opened is returned disabled.
    static std::shared_ptr<FileLog> open(LogFileOptions options) noexcept;
    ~FileLog() override;
    FileLog(const FileLog&) = delete;
    FileLog& operator=(const FileLog&) = delete;

    void write(LogLevel level, std::string_view area, std::string_view message) noexcept override;
    void set_level(LogLevel level) noexcept;
    bool enabled() const noexcept;
    PreviousRun previous_run() const noexcept { return m_previous; }
    const std::filesystem::path& path() const noexcept { return m_options.path; }

    // Told the file's path each time a file is opened (now, if one is open, and after every
    // rotation): the crash handler keeps a descriptor of its own on the current file.
    void set_file_observer(std::function<void(const std::filesystem::path&)> observer) noexcept;

private:
    explicit FileLog(LogFileOptions options);
    bool open_file();  // under the mutex
    void rotate();     // under the mutex

    LogFileOptions m_options;
    mutable std::mutex m_mutex;
    std::ofstream m_out;
    std::uintmax_t m_size = 0;
    PreviousRun m_previous = PreviousRun::None;
    std::function<void(const std::filesystem::path&)> m_observer;
};

// The level's word in a line: ERROR, WARNING, INFO, DEBUG.
std::string_view level_word(LogLevel level);
// The area and message a clean end writes; a log whose last line is this one ended cleanly.
inline constexpr std::string_view kExitArea = "exit";
inline constexpr std::string_view kCrashArea = "crash";

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for a time in milliseconds since 1970 (UTC), into `out` (24
// characters, no terminator). Arithmetic only: safe in a signal handler.
void format_utc_timestamp(std::int64_t unix_millis, char (&out)[24]) noexcept;

// A whole crash line ("<time> ERROR crash: <what>\n") into `buffer`, truncated to fit; returns
// its length. Arithmetic and copying only: safe in a signal handler or an exception filter.
std::size_t crash_line(std::int64_t unix_millis, const char* what, char* buffer, std::size_t size) noexcept;

}  // namespace orvella::app
