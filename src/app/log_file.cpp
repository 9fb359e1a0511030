// The support log on disk: the size cap, the rotation, the line format and the crash line.
#include "app/log_file.h"

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>

namespace orvella::app {

namespace {

// Appends timestamped lines to a size-capped file and shifts full files to numbered names. open()
// judges the previous run by the last line it left, then opens the file for appending. Each
// write() formats one line, rotates first if the line would pass the cap, and flushes. Opening,
// rotating and writing share m_mutex, and each successful open is reported to the observer. The
// timestamp and crash-line functions use only their arguments and the caller's buffer, so a signal
// handler can call them too.
std::int64_t now_millis() noexcept
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Howard Hinnant's civil_from_days: the proleptic Gregorian date of a day count since 1970.
void civil_from_days(std::int64_t days, std::int64_t& year, unsigned& month, unsigned& day) noexcept
{
    // Counts from 1 March of year 0, so that a leap day falls at the end of its year. Day 0
    // becomes 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, month
    // index 10, which gives 1 January 1970.
    days += 719468;
    // Rounds down for negative counts, where plain division would round towards zero: -1 gives era
    // -1, not 0.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

void put_digits(char* out, std::int64_t value, int width) noexcept
{
    // Fills from the right, so 7 in width 2 becomes "07" and digits beyond the width are dropped.
    // The value must not be negative.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// One line per write: a message's own line breaks (and other control characters) become spaces.
void append_one_line(std::string& line, std::string_view text)
{
    // Without the cast, bytes of UTF-8 text from 0x80 up would be negative where char is signed,
    // and would turn into spaces.
    for (const char c : text)
        line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
}

// The last line of a file (without its newline), read from its last few kilobytes.
std::string last_line_of(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff start = size > 4096 ? size - 4096 : 0;
    in.seekg(start);
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    // The closing newline has to go first, or rfind would stop at it and the result would be
    // empty.
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r'))
        tail.pop_back();
    const std::size_t newline = tail.rfind('\n');
    return newline == std::string::npos ? tail : tail.substr(newline + 1);
}

PreviousRun judge(const std::string& last)
{
    if (last.empty())
        return PreviousRun::None;
    // "<24-character time> <LEVEL> <area>: …"
    const std::size_t area = last.find(' ', 25);
    // The time fills positions 0 to 23 and the level starts at 25, so the space found from there
    // ends the level. With "INFO" that is position 29, and the rest starts at 30 with the area. A
    // line too short for this leaves the rest empty and counts as Unfinished.
    const std::string_view rest = area == std::string::npos ? std::string_view{} : std::string_view(last).substr(area + 1);
    const auto starts = [&](std::string_view word) { return rest.size() > word.size() && rest.substr(0, word.size()) == word && rest[word.size()] == ':'; };
    if (starts(kExitArea))
        return PreviousRun::CleanExit;
    if (starts(kCrashArea))
        return PreviousRun::Crashed;
    return PreviousRun::Unfinished;
}

std::filesystem::path numbered(const std::filesystem::path& path, int n)
{
    // Two appends, not "." + to_string(n): GCC 12 at -O3 misreads that concatenation.
    std::filesystem::path older = path;
    older += ".";
    older += std::to_string(n);
    return older;
}

}  // namespace

std::filesystem::path log_path_in(const std::filesystem::path& data_folder)
{
    return data_folder / "logs" / std::string(kLogFileName);
}

std::string_view level_word(LogLevel level)
{
    switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    }
    return "INFO";
}

void format_utc_timestamp(std::int64_t unix_millis, char (&out)[24]) noexcept
{
    std::int64_t days = unix_millis / 86400000;
    std::int64_t in_day = unix_millis % 86400000;
    // Division rounds towards zero, so times before 1970 borrow a day: -1 ms becomes day -1 with
    // 86399999 ms, which is 1969-12-31T23:59:59.999Z.
    if (in_day < 0) {
        in_day += 86400000;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(days, year, month, day);
    // Only four digits fit, so a year outside them is written as 0000.
    if (year < 0 || year > 9999)
        year = 0;
    put_digits(out, year, 4);
    out[4] = '-';
    put_digits(out + 5, month, 2);
    out[7] = '-';
    put_digits(out + 8, day, 2);
    out[10] = 'T';
    put_digits(out + 11, in_day / 3600000, 2);
    out[13] = ':';
    put_digits(out + 14, in_day / 60000 % 60, 2);
    out[16] = ':';
    put_digits(out + 17, in_day / 1000 % 60, 2);
    out[19] = '.';
    put_digits(out + 20, in_day % 1000, 3);
    out[23] = 'Z';
}

std::size_t crash_line(std::int64_t unix_millis, const char* what, char* buffer, std::size_t size) noexcept
{
    if (buffer == nullptr || size == 0)
        return 0;
    std::size_t length = 0;
    // Stops one byte short of the buffer's end, which keeps the newline even when the text is cut:
    // a 160-byte buffer takes at most 159 characters of text.
    const auto put = [&](const char* text, std::size_t n) {
        for (std::size_t i = 0; i < n && length + 1 < size; ++i)
            buffer[length++] = text[i];
    };
    char time[24];
    format_utc_timestamp(unix_millis, time);
    put(time, sizeof time);
    // The area word here must stay equal to kCrashArea, since judge() recognises a crash by it at
    // the next start.
    put(" ERROR crash: ", 14);
    if (what != nullptr)
        put(what, std::strlen(what));
    buffer[length++] = '\n';  // the loop above always leaves room for it
    return length;
}

FileLog::FileLog(LogFileOptions options) : m_options(std::move(options)) {}

FileLog::~FileLog() = default;

std::shared_ptr<FileLog> FileLog::open(LogFileOptions options) noexcept
{
    try {
        std::shared_ptr<FileLog> log(new FileLog(std::move(options)));
        std::lock_guard lock(log->m_mutex);
        std::error_code error;
        std::filesystem::create_directories(log->m_options.path.parent_path(), error);
        // Has to come before this run's first write, which would replace the last line being
        // judged.
        log->m_previous = judge(last_line_of(log->m_options.path));
        log->open_file();
        return log;
    } catch (...) {
        // Null comes only from an exception; a file that merely fails to open still gives a log
        // object, with enabled() false.
        return nullptr;
    }
}

bool FileLog::open_file()
{
    // A path, not a narrow string: on Windows the stream opens it by its UTF-16 name.
    m_out.open(m_options.path, std::ios::binary | std::ios::app);
    if (!m_out.is_open())
        return false;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(m_options.path, error);
    m_size = error ? 0 : size;
    // Called once the file exists, because an observer may open it without creating it, as the
    // Linux crash handler does.
    if (m_observer)
        m_observer(m_options.path);
    return true;
}

void FileLog::rotate()
{
    // Windows does not rename a file that this stream still holds open.
    m_out.close();
    std::error_code error;
    std::filesystem::remove(numbered(m_options.path, m_options.kept), error);
    // Runs from the highest number down so that each rename finds its target free. With three
    // kept, .3 is deleted, .2 becomes .3, .1 becomes .2, and then the current file becomes .1.
    // Gaps only set the ignored error.
    for (int n = m_options.kept - 1; n >= 1; --n)
        std::filesystem::rename(numbered(m_options.path, n), numbered(m_options.path, n + 1), error);
    if (m_options.kept >= 1)
        std::filesystem::rename(m_options.path, numbered(m_options.path, 1), error);
    else
        std::filesystem::remove(m_options.path, error);
    // A file that could not be moved aside is started afresh rather than grown past the cap.
    if (std::filesystem::exists(m_options.path, error))
        std::filesystem::remove(m_options.path, error);
    open_file();
}

void FileLog::write(LogLevel level, std::string_view area, std::string_view message) noexcept
{
    try {
        std::lock_guard lock(m_mutex);
        if (!m_out.is_open() || static_cast<int>(level) > static_cast<int>(m_options.level))
            return;
        char time[24];
        format_utc_timestamp(now_millis(), time);
        std::string line(time, sizeof time);
        line += ' ';
        line += level_word(level);
        line += ' ';
        append_one_line(line, area);
        line += ": ";
        append_one_line(line, message);
        line += '\n';
        // A line that exactly reaches the cap still fits: with 1048576 bytes allowed, 1048500 + 76
        // stays and 1048500 + 77 rotates. An empty file is never rotated, so a line longer than
        // the cap is written whole into a fresh file.
        if (m_size > 0 && m_size + line.size() > m_options.max_bytes) {
            rotate();
            if (!m_out.is_open())
                return;
        }
        m_out.write(line.data(), static_cast<std::streamsize>(line.size()));
        if (!m_out.flush()) {
            m_out.close();  // a full disk or a vanished folder: stop rather than fail each line
            return;
        }
        m_size += line.size();
    } catch (...) {
    }
}

void FileLog::set_level(LogLevel level) noexcept
{
    std::lock_guard lock(m_mutex);
    m_options.level = level;
}

bool FileLog::enabled() const noexcept
{
    std::lock_guard lock(m_mutex);
    return m_out.is_open();
}

void FileLog::set_file_observer(std::function<void(const std::filesystem::path&)> observer) noexcept
{
    std::lock_guard lock(m_mutex);
    m_observer = std::move(observer);
    try {
        // Told under the same lock that stores it, so no rotation can slip in between. The
        // observer must not call back into this log's locking methods, as the mutex is not
        // recursive.
        if (m_out.is_open() && m_observer)
            m_observer(m_options.path);
    } catch (...) {
    }
}

}  // namespace orvella::app
