#include "reference_encoder.h"

#include <array>

namespace candev::bench {

namespace {

constexpr uint32_t kPolynomial = 0x4599;
constexpr uint32_t kTableSize = 256;
constexpr int kStuffRun = 5;
constexpr int kTrailerBits = 10;

// Entry i is i * x^15 mod P, by 8 bit-serial steps of i's bits.
constexpr std::array<uint16_t, kTableSize> MakeTable() {
    std::array<uint16_t, kTableSize> table{};
    for (uint32_t i = 0; i < kTableSize; ++i) {
        uint32_t r = i << 7;
        for (int step = 0; step < 8; ++step) r = (r << 1 & 0x7FFF) ^ ((r >> 14 & 1) != 0 ? kPolynomial : 0);
        table[i] = static_cast<uint16_t>(r);
    }
    return table;
}
constexpr std::array<uint16_t, kTableSize> kTable = MakeTable();

uint32_t CrcByte(uint32_t crc, uint32_t byte) { return (crc << 8 ^ kTable[(crc >> 7 ^ byte) & 0xFF]) & 0x7FFF; }

struct Writer {
    CompactFrame& out;
    int run = 0;
    uint8_t last = 2;

    void Bits(uint64_t value, int width) {
        for (int k = width - 1; k >= 0; --k) {
            const auto bit = static_cast<uint8_t>(value >> k & 1);
            out.bits[out.count++] = bit;
            run = bit == last ? run + 1 : 1;
            last = bit;
            if (run == kStuffRun) {
                last = static_cast<uint8_t>(bit ^ 1);
                out.bits[out.count++] = last;
                run = 1;
            }
        }
    }
};

}  // namespace

void CompactEncode(const uint8_t* image, CompactFrame& out) {
    const uint8_t info = image[0];
    const bool extended = (info & 0x80) != 0;
    const bool remote = (info & 0x40) != 0;
    const uint32_t dlc = info & 0x0F;
    const uint32_t dataBytes = remote ? 0 : (dlc < 8 ? dlc : 8);
    const uint64_t control = uint64_t{remote ? 4u : 0u} << 4 | dlc;
    uint64_t header;  // SOF through DLC, the first bit sent the most significant
    int headerBits;
    const uint8_t* data;
    if (extended) {
        const uint32_t id = (image[1] | image[2] << 8 | image[3] << 16 | uint32_t{image[4]} << 24) & 0x1FFFFFFF;
        header = uint64_t{id >> 18} << 27 | uint64_t{3} << 25 | uint64_t{id & 0x3FFFF} << 7 | control;
        headerBits = 39;
        data = image + 5;
    } else {
        const uint32_t id = (image[1] | image[2] << 8) & 0x7FF;
        header = uint64_t{id} << 7 | control;
        headerBits = 19;
        data = image + 3;
    }
    uint32_t crc = 0;
    for (int k = (headerBits + 7) / 8 - 1; k >= 0; --k) crc = CrcByte(crc, static_cast<uint32_t>(header >> (8 * k)) & 0xFF);
    for (uint32_t j = 0; j < dataBytes; ++j) crc = CrcByte(crc, data[j]);

    out.count = 0;
    Writer w{out};
    w.Bits(header, headerBits);
    for (uint32_t j = 0; j < dataBytes; ++j) w.Bits(data[j], 8);
    w.Bits(crc, 15);
    for (int k = 0; k < kTrailerBits; ++k) out.bits[out.count++] = 1;
}

}  // namespace candev::bench
