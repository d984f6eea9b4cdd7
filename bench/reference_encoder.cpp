#include "reference_encoder.h"

#include <array>
#include <cstring>

#include "synth/frame_image.h"
#include "synth/frame_layout.h"

namespace candev::bench {

namespace {

constexpr uint32_t kPolynomial = 0x4599;
constexpr uint32_t kCrcMask = 0x7FFF;
constexpr uint32_t kCrcTopBit = 14;
constexpr uint32_t kTableIndexShift = 7;  // CRC bits 14..7 meet the next byte
constexpr uint32_t kTableSize = 256;
constexpr int32_t kBitsPerByte = 8;
constexpr int32_t kStuffRun = 5;
constexpr int32_t kMaxRawBits = 118;

// Byte-wise CRC-15 table, made at compile time: entry i is i * x^15 mod P.
constexpr std::array<uint16_t, kTableSize> MakeTable() {
    std::array<uint16_t, kTableSize> table{};
    for (uint32_t i = 0; i < kTableSize; ++i) {
        uint32_t r = i;
        for (uint32_t step = 0; step < kCrcBits; ++step) {
            r = (r << 1 & kCrcMask) ^ ((r >> kCrcTopBit & 1) != 0 ? kPolynomial : 0);
        }
        table[i] = static_cast<uint16_t>(r);
    }
    return table;
}
constexpr std::array<uint16_t, kTableSize> kTable = MakeTable();

// The raw bits as one bit per byte, with their tags, and the CRC over them.
struct Writer {
    uint8_t bits[kMaxRawBits];
    BitTag tags[kMaxRawBits];
    int32_t count = 0;

    void Field(uint32_t value, uint32_t width, uint32_t flag) {
        for (int32_t k = 0; k < static_cast<int32_t>(width); ++k) {
            bits[count] = static_cast<uint8_t>(value >> (static_cast<int32_t>(width) - 1 - k) & 1);
            tags[count] = {flag, k};
            ++count;
        }
    }
    void Single(uint32_t value, uint32_t flag) { Field(value, 1, flag); }

    // The CRC over every bit so far, fed to the table a byte at a time after
    // the leading zero bits that make the count a whole number of bytes.
    uint32_t Crc() const {
        uint32_t crc = 0;
        const int32_t pad = (kBitsPerByte - count % kBitsPerByte) % kBitsPerByte;
        uint32_t byte = 0;
        for (int32_t i = -pad; i < count; ++i) {
            byte = byte << 1 | (i < 0 ? 0u : bits[i]);
            if ((i + pad + 1) % kBitsPerByte == 0) {
                crc = (crc << kBitsPerByte ^ kTable[(crc >> kTableIndexShift ^ byte) & (kTableSize - 1)]) & 0xFFFF;
                byte = 0;
            }
        }
        return crc & kCrcMask;
    }
};

void Put(uint8_t* packed, int32_t i, uint32_t bit) {
    packed[i / kBitsPerByte] = static_cast<uint8_t>(packed[i / kBitsPerByte] | bit << (i % kBitsPerByte));
}

}  // namespace

void ReferenceEncode(const uint8_t* image, ReferenceFrame& out) {
    Writer w;
    const uint32_t id = Identifier(image);
    const bool extended = IsExtended(image);
    const bool remote = IsRemote(image);
    w.Single(kSofValue, SOF);
    if (extended) {
        w.Field(id >> kIdBaseShiftExtended, kIdBaseBits, ID_BASE);
        w.Single(kRecessive, SRR);
        w.Single(kRecessive, IDE);
        w.Field(id & kIdExtMask, kIdExtBits, ID_EXT);
        w.Single(remote ? 1 : 0, RTR);
        w.Single(0, R1);
    } else {
        w.Field(id, kIdBaseBits, ID_BASE);
        w.Single(remote ? 1 : 0, RTR);
        w.Single(0, IDE);
    }
    w.Single(0, R0);
    w.Field(Dlc(image), kDlcBits, DLC);
    const uint8_t* data = image + DataOffset(image);
    for (uint32_t j = 0; j < DataBytesSent(image); ++j) {
        for (int32_t k = 0; k < kBitsPerByte; ++k) {
            w.bits[w.count] = static_cast<uint8_t>(data[j] >> (kBitsPerByte - 1 - k) & 1);
            w.tags[w.count] = {DATA, static_cast<int32_t>(kDataByteBits * j) + k};
            ++w.count;
        }
    }
    w.Field(w.Crc(), kCrcBits, CRC);

    std::memset(out.raw, 0, sizeof out.raw);
    std::memset(out.stuffed, 0, sizeof out.stuffed);
    int32_t s = 0;
    int32_t run = 0;
    uint8_t last = 2;
    for (int32_t b = 0; b < w.count; ++b) {
        const uint8_t v = w.bits[b];
        Put(out.raw, b, v);
        Put(out.stuffed, s, v);
        out.tags[s++] = w.tags[b];
        run = v == last ? run + 1 : 1;
        last = v;
        if (run == kStuffRun) {
            const BitTag& next = b + 1 < w.count ? w.tags[b + 1] : w.tags[b];
            Put(out.stuffed, s, 1u - v);
            out.tags[s++] = {next.flags | STUFF, next.index};
            last = static_cast<uint8_t>(1 - v);
            run = 1;
        }
    }
    constexpr uint32_t kTrailer[] = {CRC_DELIM, ACK_SLOT, ACK_DELIM};
    for (const uint32_t flag : kTrailer) {
        Put(out.stuffed, s, 1);
        out.tags[s++] = {flag, 0};
    }
    for (int32_t k = 0; k < static_cast<int32_t>(kEofBits); ++k) {
        Put(out.stuffed, s, 1);
        out.tags[s++] = {EOF, k};
    }
    out.rawCount = w.count;
    out.stuffedCount = s;
}

}  // namespace candev::bench
