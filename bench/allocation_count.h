// Heap allocations made so far by this program: the benchmark binary replaces
// the global operator new to count them.
#pragma once

#include <cstdint>

namespace candev::bench {

uint64_t HeapAllocations();

}  // namespace candev::bench
