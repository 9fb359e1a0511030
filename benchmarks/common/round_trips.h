// Round trips timed natively: the gap between two arrivals of sequential calls is one full round
// trip, collected per round and read as percentiles.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include "percentile.h"

namespace orvella::bench {

using Clock = std::chrono::steady_clock;

struct Series {
    std::vector<Clock::time_point> arrivals;
    std::vector<double> gaps_ms;
    bool recording = false;

    void arrive()
    {
        if (!recording)
            return;
        arrivals.push_back(Clock::now());
    }
    void close_round()
    {
        for (std::size_t i = 1; i < arrivals.size(); ++i)
            gaps_ms.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
        arrivals.clear();
    }
    double percentile(double p) const { return bench::percentile(gaps_ms, p); }
};

}  // namespace orvella::bench
