#include "synth/fd_encoder.h"

#include <algorithm>

#include "synth/fd_crc.h"
#include "synth/frame_encoder.h"
#include "synth/frame_image.h"
#include "synth/frame_layout.h"

namespace candev {

namespace {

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

// Sends an FD frame's bits: field bits through the stuff rule in force, each
// into the CRC register.
class Sender {
public:
    Sender(FdFrameBits& out, uint32_t crcBits)
        : out_(out), raw_(out.bits.raw), stuffed_(out.bits.stuffed), crcBits_(crcBits),
          crcFd_(crcBits == kCrc17Bits ? kCrc17Initial : kCrc21Initial), next_(out.bits.tags.data()) {}

    // A field of width bits, most significant first, tagged flag from firstIndex on.
    void Field(uint32_t flag, uint32_t value, uint32_t width, int32_t firstIndex = 0) {
        for (uint32_t k = 0; k < width; ++k) {
            FieldBit(value >> (width - 1 - k) & 1u, {flag, firstIndex + static_cast<int32_t>(k)});
        }
    }

    // SOF through the data field: dynamic stuffing, stuff bits too into the CRC.
    void FieldBit(uint32_t bit, BitTag tag) {
        if (run_ == kStuffRun) {
            const uint32_t stuff = 1 - last_;
            Bus(stuff, {tag.flags | STUFF, tag.index});
            ++out_.dynamicStuffBits;
            crcFd_ = FdStep(crcFd_, stuff);
            run_ = 1;
            last_ = stuff;
        }
        raw_.Put(bit);
        Bus(bit, tag);
        crcFd_ = FdStep(crcFd_, bit);
        run_ = bit == last_ ? run_ + 1 : 1;
        last_ = bit;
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
    BitGatherer raw_;
    BitGatherer stuffed_;
    uint32_t crcBits_;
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

bool IsFixedStuffBit(const FdFrameBits& f, int32_t i) {
    if (f.crcBits == kCrcBits || i < 0 || static_cast<size_t>(i) >= f.bits.tags.size()) return false;
    const uint32_t flags = f.bits.tags[static_cast<size_t>(i)].flags;
    return (flags & STUFF) != 0 && (flags & (STUFF_COUNT | CRC)) != 0;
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

FrameImage ClassicalImageOf(const FdFrame& frame) {
    FrameImage image{};
    uint8_t* p = image.data();
    p[0] = static_cast<uint8_t>((frame.extended ? kInfoExtended : 0) | (!frame.fd && frame.remote ? kInfoRemote : 0) |
                                (frame.dlc & kInfoDlcMask));
    PutIdentifier(p, frame.identifier, frame.extended ? kExtendedIdBytes : kStandardIdBytes);
    const uint32_t bytes = std::min(frame.Length(), kMaxDataBytes);
    std::copy_n(frame.data.begin(), bytes, image.begin() + DataOffset(p));
    return image;
}

void BuildFdFrame(const FdFrame& frame, FdFrameBits& out) {
    const FdFrame f = CanonicalFdFrame(frame);
    out.crc = 0;
    out.dynamicStuffBits = 0;
    out.stuffCount = 0;
    out.switchBit = kNoSwitch;
    out.switchBackBit = kNoSwitch;
    if (!f.fd) {
        // A classical frame is the classical encoder's.
        BuildFrame(out.bits, ClassicalImageOf(f).data());
        out.crcBits = kCrcBits;
        for (int32_t k = out.bits.raw.count - static_cast<int32_t>(kCrcBits); k < out.bits.raw.count; ++k) {
            out.crc = out.crc << 1 | GetBit(out.bits.raw, k);
        }
        for (const BitTag& tag : out.bits.tags) out.dynamicStuffBits += (tag.flags & STUFF) != 0 ? 1 : 0;
        return;
    }
    out.bits.tags.resize(kLongestFrameBits);
    Clear(out.bits.raw);
    Clear(out.bits.stuffed);
    out.crcBits = FdCrcBits(f.Length());

    Sender s(out, out.crcBits);
    s.Field(SOF, kSofValue, kSofBits);
    // The RTR bit's place holds RRS, always dominant.
    if (f.extended) {
        s.Field(ID_BASE, f.identifier >> kIdBaseShiftExtended, kIdBaseBits);
        s.Field(SRR, kRecessive, 1);
        s.Field(IDE, kRecessive, 1);
        s.Field(ID_EXT, f.identifier & kIdExtMask, kIdExtBits);
        s.Field(RTR, kDominant, 1);
    } else {
        s.Field(ID_BASE, f.identifier, kIdBaseBits);
        s.Field(RTR, kDominant, 1);
        s.Field(IDE, kDominant, 1);
    }
    s.Field(FDF, kRecessive, 1);
    s.Field(RES, kDominant, 1);
    if (f.brs) out.switchBit = s.Next();
    s.Field(BRS, f.brs ? kRecessive : kDominant, 1);
    s.Field(ESI, f.esi ? kRecessive : kDominant, 1);
    s.Field(DLC, f.dlc, kDlcBits);
    for (uint32_t j = 0; j < f.Length(); ++j) {
        s.Field(DATA, f.data[j], kDataByteBits, static_cast<int32_t>(j * kDataByteBits));
    }
    s.FdCrcField();
    if (f.brs) out.switchBackBit = s.Next();
    s.Trailer();
    s.TrimTags();
}

}  // namespace candev
