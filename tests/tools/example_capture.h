// A capture for the decode tests: one byte per sample, 0 dominant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace candev::cli::test {

// At 10 MS/s and 500 kbit/s (20 samples per bit): idle, 123#1122 as the bus
// carries it (ACK slot dominant), idle, the same frame with its CRC stuff
// bit inverted, idle.
std::vector<uint8_t> ExampleCapture();
// Writes bytes to path.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace candev::cli::test
