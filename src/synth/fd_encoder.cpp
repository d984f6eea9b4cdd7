#include "synth/fd_encoder.h"

#include "synth/crc15.h"
#include "synth/fd_crc.h"
#include "synth/frame_layout.h"

namespace candev {

namespace {

constexpr uint32_t kWordBits = 64;
constexpr uint32_t kBaseIdentifierMask = (1u << kIdBaseBits) - 1;
constexpr uint32_t kExtendedIdentifierMask = (1u << (kIdBaseBits + kIdExtBits)) - 1;
constexpr uint32_t kDlcMask = (1u << kDlcBits) - 1;
constexpr uint32_t kFixedStuffPeriod = 4;  // FD CRC field: a fixed stuff bit before every fourth field bit
// Room for the longest frame: extended FD with 64 bytes, as many dynamic
// stuff bits as its field bits can hold, the CRC-21 field and the trailer.
constexpr std::size_t kLongestFrameBits = 800;
constexpr std::size_t kLongestFieldBits = kSofBits + kIdBaseBits + kSrrIdeBits + kIdExtBits + 5 /* RRS FDF res BRS ESI */ +
                                          kDlcBits + kFdMaxDataBytes * kDataByteBits;
static_assert(kLongestFieldBits + (kLongestFieldBits - 1) / 4 + kStuffCountBits + kCrc21Bits +
                      (kStuffCountBits + kCrc21Bits + kFixedStuffPeriod - 1) / kFixedStuffPeriod + kTrailerBits <=
                  kLongestFrameBits,
              "the tags' room holds the longest frame");

// Gathers bits least significant first and appends them to a vector a word at a time.
class BitWriter {
public:
    explicit BitWriter(BitVector& target) : target_(target) {}
    void Put(uint32_t bit) {
        word_ |= uint64_t{bit} << filled_;
        if (++filled_ == kWordBits) Flush();
    }
    void Flush() {
        uint8_t bytes[kWordBits / kBitsPerByte];
        for (uint32_t j = 0; j < sizeof bytes; ++j) bytes[j] = static_cast<uint8_t>(word_ >> (j * kBitsPerByte));
        AppendBits(target_, bytes, filled_);
        word_ = 0;
        filled_ = 0;
    }

private:
    BitVector& target_;
    uint64_t word_ = 0;
    uint32_t filled_ = 0;
};

// Sends one frame's bits: field bits through the stuff rule in force, each
// into the CRC registers that cover it.
class Sender {
public:
    Sender(FdFrameBits& out, bool fd, uint32_t crcBits)
        : out_(out), raw_(out.bits.raw), stuffed_(out.bits.stuffed), fd_(fd), crcBits_(crcBits),
          crcFd_(crcBits == kCrc17Bits ? kCrc17Initial : kCrc21Initial), next_(out.bits.tags.data()) {}

    // A field of width bits, most significant first, tagged flag from firstIndex on.
    void Field(uint32_t flag, uint32_t value, uint32_t width, int32_t firstIndex = 0) {
        for (uint32_t k = 0; k < width; ++k) {
            FieldBit(value >> (width - 1 - k) & 1u, {flag, firstIndex + static_cast<int32_t>(k)});
        }
    }

    // SOF through the data field: dynamic stuffing, every bit into the CRC.
    void FieldBit(uint32_t bit, BitTag tag) {
        if (run_ == kStuffRun) {
            const uint32_t stuff = 1 - last_;
            Bus(stuff, {tag.flags | STUFF, tag.index});
            ++out_.dynamicStuffBits;
            if (fd_) crcFd_ = FdStep(crcFd_, stuff);
            run_ = 1;
            last_ = stuff;
        }
        raw_.Put(bit);
        Bus(bit, tag);
        if (covered_) {
            if (fd_) {
                crcFd_ = FdStep(crcFd_, bit);
            } else {
                crc15_ = Crc15Step(crc15_, bit);
            }
        }
        run_ = bit == last_ ? run_ + 1 : 1;
        last_ = bit;
    }

    // Classical: the CRC-15 under the same stuff rule, and a stuff bit after its last bit if due.
    void ClassicalCrc() {
        covered_ = false;
        out_.crc = crc15_;
        Field(CRC, crc15_, kCrcBits);
        if (run_ == kStuffRun) {
            Bus(1 - last_, {CRC | STUFF, static_cast<int32_t>(kCrcBits) - 1});
            ++out_.dynamicStuffBits;
        }
    }

    // FD: the stuff count and the CRC, a fixed stuff bit (the inverse of the
    // bit before it) ahead of every fourth of their bits from the first on. A
    // dynamic stuff bit due after the last data bit is not sent: the first
    // fixed stuff bit stands in its place and is not counted.
    void FdCrcField() {
        out_.stuffCount = StuffCountField(out_.dynamicStuffBits);
        for (uint32_t k = 0; k < kStuffCountBits; ++k) {
            crcFd_ = FdStep(crcFd_, out_.stuffCount >> (kStuffCountBits - 1 - k) & 1u);
        }
        out_.crc = crcFd_;
        const uint32_t total = kStuffCountBits + crcBits_;
        for (uint32_t j = 0; j < total; ++j) {
            const bool inCount = j < kStuffCountBits;
            const uint32_t bit = inCount ? out_.stuffCount >> (kStuffCountBits - 1 - j) & 1u
                                         : crcFd_ >> (total - 1 - j) & 1u;
            const BitTag tag{inCount ? uint32_t{STUFF_COUNT} : uint32_t{CRC},
                             static_cast<int32_t>(inCount ? j : j - kStuffCountBits)};
            if (j % kFixedStuffPeriod == 0) {
                last_ = 1 - last_;
                Bus(last_, {tag.flags | STUFF, tag.index});
            }
            raw_.Put(bit);
            Bus(bit, tag);
            last_ = bit;
        }
    }

    void Trailer() {
        Bus(kRecessive, {CRC_DELIM, 0});
        Bus(kRecessive, {ACK_SLOT, 0});
        Bus(kRecessive, {ACK_DELIM, 0});
        for (uint32_t k = 0; k < kEofBits; ++k) Bus(kRecessive, {EOF, static_cast<int32_t>(k)});
        raw_.Flush();
        stuffed_.Flush();
    }

    int32_t Next() const { return static_cast<int32_t>(next_ - out_.bits.tags.data()); }
    // Drops the room the tags were given beyond the bits sent.
    void TrimTags() { out_.bits.tags.resize(static_cast<size_t>(Next())); }

private:
    uint32_t FdStep(uint32_t crc, uint32_t bit) const {
        return crcBits_ == kCrc17Bits ? Crc17Step(crc, bit) : Crc21Step(crc, bit);
    }
    void Bus(uint32_t bit, BitTag tag) {
        stuffed_.Put(bit);
        *next_++ = tag;
    }

    FdFrameBits& out_;
    BitWriter raw_;
    BitWriter stuffed_;
    bool fd_;
    uint32_t crcBits_;
    bool covered_ = true;
    uint16_t crc15_ = 0;
    uint32_t crcFd_;
    uint32_t run_ = 0;
    uint32_t last_ = kRecessive;  // the idle bus before SOF
    BitTag* next_;                // where the next tag goes, within room made for the longest frame
};

}  // namespace

BitRate RateOf(const FdFrameBits& f, int32_t i) {
    if (f.switchBit == kNoSwitch || i < f.switchBit || i > f.switchBackBit) return BitRate::Nominal;
    if (i == f.switchBit) return BitRate::NominalThenData;
    if (i == f.switchBackBit) return BitRate::DataThenNominal;
    return BitRate::Data;
}

FdFrame CanonicalFdFrame(const FdFrame& frame) {
    FdFrame c;
    c.extended = frame.extended;
    c.identifier = frame.identifier & (frame.extended ? kExtendedIdentifierMask : kBaseIdentifierMask);
    c.fd = frame.fd;
    c.remote = !frame.fd && frame.remote;
    c.brs = frame.fd && frame.brs;
    c.esi = frame.fd && frame.esi;
    c.dlc = static_cast<uint8_t>(frame.dlc & kDlcMask);
    for (uint32_t j = 0; j < c.Length(); ++j) c.data[j] = frame.data[j];
    return c;
}

void BuildFdFrame(const FdFrame& frame, FdFrameBits& out) {
    const FdFrame f = CanonicalFdFrame(frame);
    out.bits.tags.resize(kLongestFrameBits);
    Clear(out.bits.raw);
    Clear(out.bits.stuffed);
    out.crc = 0;
    out.crcBits = f.fd ? FdCrcBits(f.Length()) : kCrcBits;
    out.dynamicStuffBits = 0;
    out.stuffCount = 0;
    out.switchBit = kNoSwitch;
    out.switchBackBit = kNoSwitch;

    Sender s(out, f.fd, out.crcBits == kCrcBits ? kCrc17Bits : out.crcBits);
    s.Field(SOF, kSofValue, kSofBits);
    // In FD frames the RTR bit's place holds RRS, always dominant.
    const uint32_t rtr = f.remote ? kRecessive : kDominant;
    if (f.extended) {
        s.Field(ID_BASE, f.identifier >> kIdBaseShiftExtended, kIdBaseBits);
        s.Field(SRR, kRecessive, 1);
        s.Field(IDE, kRecessive, 1);
        s.Field(ID_EXT, f.identifier & kIdExtMask, kIdExtBits);
        s.Field(RTR, rtr, 1);
    } else {
        s.Field(ID_BASE, f.identifier, kIdBaseBits);
        s.Field(RTR, rtr, 1);
        s.Field(IDE, kDominant, 1);
    }
    if (f.fd) {
        s.Field(FDF, kRecessive, 1);
        s.Field(RES, kDominant, 1);
        if (f.brs) out.switchBit = s.Next();
        s.Field(BRS, f.brs ? kRecessive : kDominant, 1);
        s.Field(ESI, f.esi ? kRecessive : kDominant, 1);
    } else {
        if (f.extended) s.Field(R1, kDominant, 1);
        s.Field(R0, kDominant, 1);
    }
    s.Field(DLC, f.dlc, kDlcBits);
    for (uint32_t j = 0; j < f.Length(); ++j) {
        s.Field(DATA, f.data[j], kDataByteBits, static_cast<int32_t>(j * kDataByteBits));
    }
    if (f.fd) {
        s.FdCrcField();
    } else {
        s.ClassicalCrc();
    }
    if (f.brs) out.switchBackBit = s.Next();
    s.Trailer();
    s.TrimTags();
}

}  // namespace candev
