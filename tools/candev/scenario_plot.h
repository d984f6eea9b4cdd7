// The counters plot of `candev scenario --svg`: every node's transmit and
// receive error counter over bus time, with the error-passive and bus-off
// bands. It keeps at most a few points per pixel column and node, so a run
// of any length plots in bounded memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/scenario.h"

namespace candev::cli {

class CounterPlot {
public:
    explicit CounterPlot(const net::Scenario& scenario);

    void Add(const net::BusFrameOutcome& frame);
    std::string Svg() const;

private:
    // A step in one pixel column: the value before it, the least and most
    // within it, and the value it leaves.
    struct Step {
        int32_t column = 0;
        uint16_t before = 0;
        uint16_t low = 0;
        uint16_t high = 0;
        uint16_t after = 0;
    };
    struct Series {
        std::vector<Step> steps;
        uint16_t value = 0;
    };
    void Put(Series& series, int32_t column, uint32_t value);

    const net::Scenario& scenario_;
    double durationMs_;
    std::vector<Series> tec_;
    std::vector<Series> rec_;
};

}  // namespace candev::cli
