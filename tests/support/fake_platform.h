// Control of the fake platform linked into the unit tests: a manual
// millisecond clock that sleeping advances, a record of sleeps, and scripted
// rand() values.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace candev::test::fake_platform {

// Clock at 0, no sleeps, no scripted values, no auto-advance.
void Reset();
void SetTick(uint32_t ms);
uint32_t Tick();
// Milliseconds added to the clock after each TickCountMs() call.
void SetTickStep(uint32_t ms);
// Each sleep is recorded and advances the clock by its length.
const std::vector<uint32_t>& Sleeps();
// Values handed out by rand(), in order; 0 once used up.
void ScriptRand(std::deque<int32_t> values);
std::size_t RandCalls();
std::size_t TickCalls();

}  // namespace candev::test::fake_platform
