// The fake platform: tests only, so its state may be global.
#include "fake_platform.h"

#include "platform/platform.h"

namespace candev::test::fake_platform {

namespace {

// The initializers are the reset state, since Reset assigns a fresh State. A new field needs one
// too.
struct State {
    uint32_t tick = 0;
    uint32_t step = 0;
    std::vector<uint32_t> sleeps;
    std::deque<int32_t> rands;
    std::size_t randCalls = 0;
    std::size_t tickCalls = 0;
};

// Created on first use, so it is ready even for a call made during static initialization.
State& TheState() {
    static State state;
    return state;
}

}  // namespace

void Reset() { TheState() = State{}; }
void SetTick(uint32_t ms) { TheState().tick = ms; }
uint32_t Tick() { return TheState().tick; }
void SetTickStep(uint32_t ms) { TheState().step = ms; }
// Refers to the live list: later sleeps extend it and Reset empties it.
const std::vector<uint32_t>& Sleeps() { return TheState().sleeps; }
void ScriptRand(std::deque<int32_t> values) { TheState().rands = std::move(values); }
std::size_t RandCalls() { return TheState().randCalls; }
std::size_t TickCalls() { return TheState().tickCalls; }

}  // namespace candev::test::fake_platform

namespace candev::platform {

using namespace candev::test::fake_platform;

// Gives the time before the step is added: at tick 100 with step 5 it returns 100 and leaves 105.
// Tick() neither counts nor advances.
uint32_t TickCountMs() {
    auto& s = TheState();
    ++s.tickCalls;
    const uint32_t now = s.tick;
    s.tick += s.step;
    return now;
}

// Moving the clock lets a loop that polls until a timeout finish without real waiting.
void SleepMs(uint32_t ms) {
    auto& s = TheState();
    s.sleeps.push_back(ms);
    s.tick += ms;
}

int32_t Rand() {
    auto& s = TheState();
    // Counted even when the script is empty.
    ++s.randCalls;
    if (s.rands.empty()) {
        return 0;
    }
    const int32_t r = s.rands.front();
    s.rands.pop_front();
    return r;
}

}  // namespace candev::platform
