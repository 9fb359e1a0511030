// The support log's seam: what support needs to know is written through a Log passed in.
#pragma once

//  The file behind it (size-capped, rotating, in the user's data folder) is the application's;
//  code below the application only ever sees this interface. Never write a pasted text, a page's
//  payload or anything else a patient's data could be in: name the program and the outcome.
//
//  Threading: write() may be called from any thread; implementations serialise.

#include <string_view>

namespace orvella {

enum class LogLevel { Error = 0, Warning = 1, Info = 2, Debug = 3 };

class Log {
public:
    virtual ~Log() = default;
    // One line: `area` is a short word naming the writer ("paste", "load", "start").
    virtual void write(LogLevel level, std::string_view area, std::string_view message) = 0;
};

// Writes nothing: for tests and for code that was given no log.
class NullLog final : public Log {
public:
    void write(LogLevel, std::string_view, std::string_view) override {}
};

// The one NullLog, for a default argument.
inline Log& null_log()
{
    static NullLog log;
    return log;
}

}  // namespace orvella
