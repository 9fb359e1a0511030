// A Log that keeps every line in memory, for tests that check what support would read.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace orvella::fakes {

class RecordingLog final : public Log {
public:
    struct Line {
        LogLevel level;
        std::string area;
        std::string message;
    };

    void write(LogLevel level, std::string_view area, std::string_view message) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({level, std::string(area), std::string(message)});
    }

    std::vector<Line> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    // Every line's area and message, one per line.
    std::string text() const
    {
        std::string all;
        for (const Line& line : lines())
            all += line.area + ": " + line.message + "\n";
        return all;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

}  // namespace orvella::fakes
