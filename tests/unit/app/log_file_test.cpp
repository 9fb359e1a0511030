// The support log's file: line format, level filter, size cap and rotation, a log that cannot be
// opened, how the previous run ended, and the crash line each platform's handler writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/log_file.h"

#ifdef _WIN32
#include <windows.h>

#include "app/win32/crash_log_win32.h"
#else
#include <signal.h>

#include "app/gtk/crash_log_posix.h"
#endif

namespace orvella::app {
namespace {

namespace fs = std::filesystem;

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device random;
        m_dir = fs::temp_directory_path() / ("orvella-log-test-" + std::to_string(random()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_dir, error);
    }
    fs::path log_path() const { return m_dir / "logs" / "orvella.log"; }
    static std::vector<std::string> lines_of(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    fs::path m_dir;
};

TEST_F(LogFileTest, WritesOneFlushedLinePerCallWithTheTimeLevelAndAreaAndFiltersByLevel)
{
    auto log = FileLog::open({log_path(), kLogFileBytes, kLogFilesKept, LogLevel::Info});
    ASSERT_TRUE(log && log->enabled());
    log->write(LogLevel::Info, "start", "Orvella 0.2.0");
    log->write(LogLevel::Debug, "load", "dropped below the level");
    log->write(LogLevel::Error, "load", "two\nlines\r\tjoined");
    log->set_level(LogLevel::Debug);
    log->write(LogLevel::Debug, "load", "kept now");
    log->set_level(LogLevel::Error);
    log->write(LogLevel::Warning, "paste", "dropped again");

    // Read while the log is still open: every line is on disk at once.
    const std::vector<std::string> lines = lines_of(log_path());
    ASSERT_EQ(lines.size(), 3u);
    const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (ERROR|WARNING|INFO|DEBUG) [a-z]+: .*)");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    EXPECT_EQ(lines[0].substr(24), " INFO start: Orvella 0.2.0");
    EXPECT_EQ(lines[1].substr(24), " ERROR load: two lines  joined");
    EXPECT_EQ(lines[2].substr(24), " DEBUG load: kept now");
}

TEST_F(LogFileTest, RotatesBeforeALineWouldPassTheCapAndKeepsOnlyTheNumberedFilesAsked)
{
    const std::string message(60, 'x');  // each line: 24 + " INFO n: " + 60 + newline = 94 bytes
    {
        auto log = FileLog::open({log_path(), 400, 2, LogLevel::Info});
        ASSERT_TRUE(log);
        for (int i = 0; i < 20; ++i)
            log->write(LogLevel::Info, std::to_string(i % 10), message);
    }
    // 4 lines fit in 400 bytes: 20 lines make five files, of which the current and two are kept.
    EXPECT_EQ(lines_of(log_path()).size(), 4u);
    EXPECT_EQ(lines_of(fs::path(log_path()) += ".1").size(), 4u);
    EXPECT_EQ(lines_of(fs::path(log_path()) += ".2").size(), 4u);
    EXPECT_FALSE(fs::exists(fs::path(log_path()) += ".3"));
    for (const char* suffix : {"", ".1", ".2"})
        EXPECT_LE(fs::file_size(fs::path(log_path()) += suffix), 400u) << suffix;
    // The newest lines are in the current file, the next older in .1.
    EXPECT_NE(lines_of(log_path()).back().find(" INFO 9: "), std::string::npos);
    EXPECT_NE(lines_of(fs::path(log_path()) += ".1").front().find(" INFO 2: "), std::string::npos);

    // A reopened log goes on counting from the file's size.
    auto again = FileLog::open({log_path(), 400, 2, LogLevel::Info});
    again->write(LogLevel::Info, "a", message);
    EXPECT_EQ(lines_of(log_path()).size(), 1u);
}

TEST_F(LogFileTest, ALogThatCannotBeOpenedIsQuietlyDisabled)
{
    std::ofstream(m_dir / "a-file") << "not a folder";
    auto log = FileLog::open({m_dir / "a-file" / "logs" / "orvella.log"});
    ASSERT_TRUE(log);
    EXPECT_FALSE(log->enabled());
    log->write(LogLevel::Error, "start", "goes nowhere");  // neither throws nor creates anything
    EXPECT_FALSE(fs::exists(m_dir / "a-file" / "logs"));
}

TEST_F(LogFileTest, TellsHowThePreviousRunEnded)
{
    struct Case {
        std::vector<std::string> lines;
        PreviousRun expected;
    };
    const std::string time = "2026-12-18T12:00:00.123Z";
    const Case cases[] = {
        {{}, PreviousRun::None},
        {{time + " INFO start: Orvella", time + " INFO exit: code 0"}, PreviousRun::CleanExit},
        {{time + " INFO start: Orvella", time + " INFO paste: into gedit: done"}, PreviousRun::Unfinished},
        {{time + " INFO exit: code 0", time + " ERROR crash: signal 11 (SIGSEGV): the panel ended"}, PreviousRun::Crashed},
        // A message that mentions the word is not the area.
        {{time + " INFO load: exit: code 0"}, PreviousRun::Unfinished},
    };
    for (const Case& c : cases) {
        fs::remove_all(m_dir / "logs");
        if (!c.lines.empty()) {
            fs::create_directories(m_dir / "logs");
            std::ofstream out(log_path(), std::ios::binary);
            for (const std::string& line : c.lines)
                out << line << '\n';
        }
        auto log = FileLog::open({log_path()});
        EXPECT_EQ(log->previous_run(), c.expected) << (c.lines.empty() ? "" : c.lines.back());
    }
}

TEST(CrashLine, FormatsTheUtcTimeAndTruncatesToTheBufferKeepingTheNewline)
{
    char time[24];
    format_utc_timestamp(1797595200123, time);  // 2026-12-18 12:00:00.123 UTC
    EXPECT_EQ(std::string(time, sizeof time), "2026-12-18T12:00:00.123Z");
    format_utc_timestamp(951782400000 - 1, time);  // the last millisecond of 2000-02-28
    EXPECT_EQ(std::string(time, sizeof time), "2000-02-28T23:59:59.999Z");
    format_utc_timestamp(951782400000, time);  // a leap day
    EXPECT_EQ(std::string(time, sizeof time), "2000-02-29T00:00:00.000Z");

    char line[128];
    std::size_t length = crash_line(1797595200123, "signal 11 (SIGSEGV)", line, sizeof line);
    EXPECT_EQ(std::string(line, length), "2026-12-18T12:00:00.123Z ERROR crash: signal 11 (SIGSEGV)\n");
    char small[30];
    length = crash_line(1797595200123, "signal 11 (SIGSEGV)", small, sizeof small);
    EXPECT_EQ(std::string(small, length), "2026-12-18T12:00:00.123Z ERRO\n");
}

// The platform's handler, in a process of its own that then dies of the fault.
TEST_F(LogFileTest, ACrashWritesItsLineAfterARotationAndTheNextStartSeesIt)
{
    const fs::path path = log_path();
#ifdef _WIN32
    // No filter to hand on to: the runtime's own would report the exception as a real crash.
    SetUnhandledExceptionFilter(nullptr);
    auto log = FileLog::open({path, 200, 1, LogLevel::Info});
    win32::install_crash_log(*log);
    for (int i = 0; i < 5; ++i)  // past one rotation: the handler follows the new file
        log->write(LogLevel::Info, "start", "Orvella, line " + std::to_string(i));
    // The filter the process now has is ours; call it as Windows would.
    LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
    ASSERT_NE(filter, nullptr);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    EXCEPTION_POINTERS pointers{&record, nullptr};
    filter(&pointers);
    SetUnhandledExceptionFilter(filter);
    log.reset();
    win32::uninstall_crash_log();
    const std::string expected = " ERROR crash: exception 0xC0000005: the panel ended";
#else
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps SIGSEGV for its own report; an abort still reaches our handler.
    constexpr bool kFaultIsOurs = false;
    const std::string expected = " ERROR crash: signal 6 (SIGABRT): the panel ended";
#else
    constexpr bool kFaultIsOurs = true;
    const std::string expected = " ERROR crash: signal 11 (SIGSEGV): the panel ended";
#endif
    ASSERT_DEATH(
        {
            auto log = FileLog::open({path, 200, 1, LogLevel::Info});
            gtk::install_crash_log(*log);
            for (int i = 0; i < 5; ++i)
                log->write(LogLevel::Info, "start", "Orvella, line " + std::to_string(i));
            if (kFaultIsOurs) {
                volatile int* nowhere = nullptr;
                *nowhere = 1;
            }
            std::abort();
        },
        "");
#endif
    const std::vector<std::string> lines = lines_of(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(24), expected);
    EXPECT_EQ(FileLog::open({path})->previous_run(), PreviousRun::Crashed);
}

}  // namespace
}  // namespace orvella::app
