// The driver port's protocol as the library speaks it: every command code
// with its block length, the words and bit fields of each block, the status
// word and the bulk-read kinds. The received record and the frame image
// keep their layouts, offsets and readers in candev/received_record.h and
// candev/frame_image.h, which this header brings along. A port written by a host, the virtual instrument
// and the library all read these names, so a block reads like its table.
//
// Blocks are arrays of 32-bit little-endian words; a *Word constant is a
// word's index in its block, every other constant a value or a bit field of
// that word. Nothing here is declared by the library's binary interface: the
// values only name what the blocks already carry. C++14 and later.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "candev/can_device.h"
#include "candev/device_port.h"
#include "candev/frame_image.h"
#include "candev/received_record.h"

namespace candev {

// ---- Instrument units ------------------------------------------------------
CANDEV_INLINE_CONSTANT uint32_t kControllerClockHz = 16000000;  // the CAN controller's clock
CANDEV_INLINE_CONSTANT uint32_t kTicksPerSecond = 100000000;    // time base: 10 ns ticks

// ---- The timing word (SetTiming; command 0 word 1, bits 0-15) -------------
// The SJA1000's bus timing registers, BTR0 in the low byte, BTR1 in the high:
//   bits    field  limits  what it sets
//   0-5     BRP    0-63    a time quantum lasts 2 x (BRP + 1) controller clocks
//   6-7     SJW    0-3     resynchronisation jump width; no computed value uses it
//   8-11    TSEG1  0-15    TSEG1 + 1 quanta after the sync quantum, up to the sample point
//   12-14   TSEG2  0-7     TSEG2 + 1 quanta after the sample point
//   15      SAM    0-1     sampling mode; no computed value uses it
// A bit is 1 + (TSEG1 + 1) + (TSEG2 + 1) quanta, so the bit rate is
// 16 MHz / ((TSEG1 + TSEG2 + 3) x (BRP + 1) x 2), one truncating division:
// 2666666 bit/s (0x0000) down to 5000 bit/s (0xFFFF), never 0.
struct TimingField {
    unsigned shift;  // the field's lowest bit
    uint32_t max;    // its largest value, which is also its mask once shifted down
};
CANDEV_INLINE_CONSTANT TimingField kTimingBrp = {0, 0x3F};
CANDEV_INLINE_CONSTANT TimingField kTimingSjw = {6, 0x3};
CANDEV_INLINE_CONSTANT TimingField kTimingTseg1 = {8, 0xF};
CANDEV_INLINE_CONSTANT TimingField kTimingTseg2 = {12, 0x7};
CANDEV_INLINE_CONSTANT TimingField kTimingSam = {15, 0x1};
CANDEV_INLINE_CONSTANT uint32_t kSyncQuanta = 1;  // the sync segment
CANDEV_INLINE_CONSTANT uint32_t kTimingFixedQuanta = kSyncQuanta + 2;  // and the + 1 of each TSEG field
CANDEV_INLINE_CONSTANT uint32_t kClocksPerPrescalerStep = 2;  // controller clocks per quantum per (BRP + 1)

// The fields of a timing word, each shifted down to its value.
struct TimingFields {
    uint32_t brp;
    uint32_t sjw;
    uint32_t tseg1;
    uint32_t tseg2;
    uint32_t sam;
};

inline constexpr uint32_t TimingFieldOf(uint16_t word, TimingField field) {
    return static_cast<uint32_t>(word) >> field.shift & field.max;
}
inline constexpr TimingFields DecodeTimingWord(uint16_t word) {
    return {TimingFieldOf(word, kTimingBrp), TimingFieldOf(word, kTimingSjw), TimingFieldOf(word, kTimingTseg1),
            TimingFieldOf(word, kTimingTseg2), TimingFieldOf(word, kTimingSam)};
}
// The word of these fields; values beyond a field's limit are cut to its bits.
inline constexpr uint16_t EncodeTimingWord(const TimingFields& f) {
    return static_cast<uint16_t>((f.brp & kTimingBrp.max) << kTimingBrp.shift |
                                 (f.sjw & kTimingSjw.max) << kTimingSjw.shift |
                                 (f.tseg1 & kTimingTseg1.max) << kTimingTseg1.shift |
                                 (f.tseg2 & kTimingTseg2.max) << kTimingTseg2.shift |
                                 (f.sam & kTimingSam.max) << kTimingSam.shift);
}
// Time quanta in one bit: 3 to 25.
inline constexpr uint32_t QuantaPerBit(const TimingFields& f) { return f.tseg1 + f.tseg2 + kTimingFixedQuanta; }
// Controller clocks in one bit: 6 to 3200.
inline constexpr uint32_t ClocksPerBit(const TimingFields& f) {
    return QuantaPerBit(f) * (f.brp + 1) * kClocksPerPrescalerStep;
}
// Bit rate in bit/s of a timing word: 16 MHz over ClocksPerBit, truncated.
inline constexpr uint32_t BitRateOf(uint16_t word) { return kControllerClockHz / ClocksPerBit(DecodeTimingWord(word)); }

static_assert(BitRateOf(0x0000) == 2666666 && BitRateOf(0xFFFF) == 5000 && BitRateOf(0x1C00) == 500000,
              "the bit rates of the timing word's limits");
static_assert(EncodeTimingWord(DecodeTimingWord(0xFFFF)) == 0xFFFF && EncodeTimingWord(DecodeTimingWord(0x1C00)) == 0x1C00,
              "the fields cover the word");

// ---- Command codes and their block lengths, in 32-bit words ----------------
//
//   code  block           write  read   used by
//   0     bus timing      7      -      SetTiming
//   1     receive queue   3      3      SetTiming (write), GetPendingFrameCount (read)
//   2     sample layout   6      6      SetTiming (write), GetSegmentInfo, ReadSegment
//   5     run control     2      -      Start, Stop
//   10    bit time        -      1      MeasureBitRate
//   17    aux unit        8      8      EnableAuxUnit, DisableAuxUnit, QueryAuxUnit
//   18    injection       15     15     SendFrame, CancelSend, SetSendFlag
//   20    raw block       the host's own block: WriteRawBlock
CANDEV_INLINE_CONSTANT uint32_t kCmdBusTiming = 0;
CANDEV_INLINE_CONSTANT uint32_t kCmdReceiveQueue = 1;
CANDEV_INLINE_CONSTANT uint32_t kCmdSampleLayout = 2;
CANDEV_INLINE_CONSTANT uint32_t kCmdRunControl = 5;
CANDEV_INLINE_CONSTANT uint32_t kCmdBitTime = 10;
CANDEV_INLINE_CONSTANT uint32_t kCmdAuxUnit = 17;
CANDEV_INLINE_CONSTANT uint32_t kCmdInjection = 18;
CANDEV_INLINE_CONSTANT uint32_t kCmdRawBlock = 20;

CANDEV_INLINE_CONSTANT uint32_t kBusTimingWords = 7;
CANDEV_INLINE_CONSTANT uint32_t kReceiveQueueWords = 3;
CANDEV_INLINE_CONSTANT uint32_t kSampleLayoutWords = 6;
CANDEV_INLINE_CONSTANT uint32_t kRunControlWords = 2;
CANDEV_INLINE_CONSTANT uint32_t kBitTimeWords = 1;
CANDEV_INLINE_CONSTANT uint32_t kAuxUnitWords = 8;
CANDEV_INLINE_CONSTANT uint32_t kInjectionWords = 15;

// Words of a fixed-length command's block; 0 for command 20 and unknown codes.
inline constexpr uint32_t BlockWords(uint32_t code) {
    return code == kCmdBusTiming      ? kBusTimingWords
           : code == kCmdReceiveQueue ? kReceiveQueueWords
           : code == kCmdSampleLayout ? kSampleLayoutWords
           : code == kCmdRunControl   ? kRunControlWords
           : code == kCmdBitTime      ? kBitTimeWords
           : code == kCmdAuxUnit      ? kAuxUnitWords
           : code == kCmdInjection    ? kInjectionWords
                                      : 0u;
}

// ---- Status word (QueryStatus) ---------------------------------------------
// IsStatusMask3 tests bits 0 and 1, IsStatusMask7 bits 0 to 2. What the bits
// mean is the instrument's; the names are the virtual instrument's meaning.
CANDEV_INLINE_CONSTANT uint32_t kPortStatusConnected = 1u << 0;
CANDEV_INLINE_CONSTANT uint32_t kPortStatusConfigured = 1u << 1;  // a command 0 block was written
CANDEV_INLINE_CONSTANT uint32_t kPortStatusRunning = 1u << 2;     // the last command 5 had its enable bit
CANDEV_INLINE_CONSTANT uint32_t kPortStatusMask3 = kPortStatusConnected | kPortStatusConfigured;
CANDEV_INLINE_CONSTANT uint32_t kPortStatusMask7 = kPortStatusMask3 | kPortStatusRunning;

// ---- Command 0: bus timing (write) -----------------------------------------
//   word 0   1
//   word 1   bits 0-15 the timing word (SJA1000 BTR0 low byte, BTR1 high
//            byte), bit 16 set, bits 17-31 clear
//   words 2-6  0
CANDEV_INLINE_CONSTANT uint32_t kBusTimingEnableWord = 0;
CANDEV_INLINE_CONSTANT uint32_t kBusTimingEnable = 0x1;
CANDEV_INLINE_CONSTANT uint32_t kBusTimingValueWord = 1;
CANDEV_INLINE_CONSTANT uint32_t kBusTimingValueMask = 0xFFFF;  // the timing word itself
CANDEV_INLINE_CONSTANT uint32_t kBusTimingValueFlag = 0x10000;  // bit 16

// ---- Command 1: receive queue ----------------------------------------------
//   written: word 0 0x3333330 (48 x 0x111111), words 1-2 0
//   read:    word 1 the bytes of the whole records waiting (48 each);
//            word 2 nonzero: no count to be taken; word 0 not read
CANDEV_INLINE_CONSTANT uint32_t kReceiveQueueSetupWord = 0;
CANDEV_INLINE_CONSTANT uint32_t kReceiveQueueSetup = 0x3333330;
CANDEV_INLINE_CONSTANT uint32_t kPendingBytesWord = 1;
CANDEV_INLINE_CONSTANT uint32_t kPendingRefusedWord = 2;

// ---- Command 2: sample layout (written, and read back as written) ----------
//   word 0   0
//   word 1   segment length L in samples: 360 bit times, a multiple of 8
//   word 2   start of the segment area, 0x3333330
//   word 3   end of the segment area: start plus the whole segments that fit
//            below 0x20000000
//   word 4   sample divider: 100 MHz ticks per sample, minus 1
//   word 5   0
CANDEV_INLINE_CONSTANT uint32_t kSegmentLengthWord = 1;
CANDEV_INLINE_CONSTANT uint32_t kAreaStartWord = 2;
CANDEV_INLINE_CONSTANT uint32_t kAreaEndWord = 3;
CANDEV_INLINE_CONSTANT uint32_t kSampleDividerWord = 4;
CANDEV_INLINE_CONSTANT uint32_t kSampleAreaStart = 0x3333330;   // a tenth of 0x20000000, 16-aligned
CANDEV_INLINE_CONSTANT uint32_t kSampleAreaLimit = 0x20000000;
CANDEV_INLINE_CONSTANT uint32_t kSegmentLengthStep = 8;          // L is a multiple of it
CANDEV_INLINE_CONSTANT uint32_t kBitTimesPerSegment = 360;

// Word 1 for a sample rate and a bit rate: floor(sampleRate x 360 / bitRate)
// with bits 0-2 cleared. 0 when the sample rate is too low for one 8-sample
// step, and then SetTiming writes no command 2.
inline constexpr uint32_t SegmentLengthOf(uint32_t sampleRate, uint32_t bitRate) {
    return static_cast<uint32_t>(static_cast<uint64_t>(sampleRate) * kBitTimesPerSegment / bitRate) &
           ~(kSegmentLengthStep - 1);
}

// ---- Command 5: run control (write) ----------------------------------------
//   word 0   bit 31 the enable bit (Start), 0 (Stop)
//   word 1   Start: 100 MHz ticks in a sixteenth of a bit time, minus 1; Stop: 0
CANDEV_INLINE_CONSTANT uint32_t kRunEnableWord = 0;
CANDEV_INLINE_CONSTANT uint32_t kRunEnable = 0x80000000;
CANDEV_INLINE_CONSTANT uint32_t kRunDividerWord = 1;

// ---- Command 10: bit time (read) -------------------------------------------
//   word 0   bit 31 set: the word carries a reading; bits 24-30 ignored;
//            bits 0-23 one bit time of the bus in 10 ns ticks
CANDEV_INLINE_CONSTANT uint32_t kReadingValid = 0x80000000;
CANDEV_INLINE_CONSTANT uint32_t kReadingTicks = 0x00FFFFFF;

// ---- Command 17: auxiliary unit --------------------------------------------
//   word 0   bit 0: on (EnableAuxUnit writes 1, DisableAuxUnit 0; the
//            result of QueryAuxUnit); bits 1-31 not read
//   words 1-2  first, 64 bits, low word first (read)
//   words 3-4  second, 64 bits, low word first (read)
//   word 5   third (read)
//   words 6-7  not read
CANDEV_INLINE_CONSTANT uint32_t kAuxStateWord = 0;
CANDEV_INLINE_CONSTANT uint32_t kAuxUnitOn = 0x1;
CANDEV_INLINE_CONSTANT uint32_t kAuxFirstLowWord = 1;
CANDEV_INLINE_CONSTANT uint32_t kAuxFirstHighWord = 2;
CANDEV_INLINE_CONSTANT uint32_t kAuxSecondLowWord = 3;
CANDEV_INLINE_CONSTANT uint32_t kAuxSecondHighWord = 4;
CANDEV_INLINE_CONSTANT uint32_t kAuxThirdWord = 5;

// ---- Command 18: the injection block ---------------------------------------
//   word 0      control: bits 0-15 the bit time in 10 ns ticks minus 1
//               (modulo 65536), bits 16-23 the stuffed bit count (trailer
//               included), bits 24-31 the repeat count
//   words 1-5   pattern: the stuffed bits, bit i in bit i % 32 of word 1 + i / 32
//   word 6      lengthFlags: bits 0-7 the stuffed count minus 8 (modulo 256),
//               bit 8 the send flag, bits 9-31 0
//   word 7      status: as written what to do (below); as read back 0 once
//               the instrument has finished
//   word 8      percentTicks: bits 0-15 the start of the disturbance window,
//               bits 16-31 its length, both in ticks
//   words 9-13  errorMask: the stuffed bits to disturb, packed like pattern
//   word 14     errorEnable: a copy of SendOptions::errorEnable
CANDEV_INLINE_CONSTANT uint32_t kBlockControl = 0;
CANDEV_INLINE_CONSTANT uint32_t kBlockPattern = 1;
CANDEV_INLINE_CONSTANT uint32_t kBlockLengthFlags = 6;
CANDEV_INLINE_CONSTANT uint32_t kBlockStatus = 7;
CANDEV_INLINE_CONSTANT uint32_t kBlockPercentTicks = 8;
CANDEV_INLINE_CONSTANT uint32_t kBlockErrorMask = 9;
CANDEV_INLINE_CONSTANT uint32_t kBlockErrorEnable = 14;
CANDEV_INLINE_CONSTANT uint32_t kBlockBitmapWords = 5;  // pattern and errorMask: 160 bits each
CANDEV_INLINE_CONSTANT uint32_t kBlockBitmapBits = kBlockBitmapWords * 32;

// control.
CANDEV_INLINE_CONSTANT uint32_t kControlBitTimeMask = 0xFFFF;  // ticks - 1, modulo 65536
CANDEV_INLINE_CONSTANT uint32_t kControlCountShift = 16;       // bits 16-23: stuffed bit count
CANDEV_INLINE_CONSTANT uint32_t kControlRepeatShift = 24;      // bits 24-31: repeat count
CANDEV_INLINE_CONSTANT uint32_t kControlByteMask = 0xFF;       // the count and repeat count fields

// lengthFlags.
CANDEV_INLINE_CONSTANT uint32_t kLengthOffset = 8;  // bits 0-7 hold the stuffed count minus this
CANDEV_INLINE_CONSTANT uint32_t kLengthSendFlagBit = 1u << 8;

// status, as written: 0 cancels (CancelSend), 1 submits (SendFrame), 2 sets
// the send flag from lengthFlags bit 8 (SetSendFlag). Read back, 0 is finished.
CANDEV_INLINE_CONSTANT uint32_t kStatusFinished = 0;
CANDEV_INLINE_CONSTANT uint32_t kStatusSubmit = 1;
CANDEV_INLINE_CONSTANT uint32_t kStatusSendFlag = 2;

// percentTicks: two 16-bit halves.
CANDEV_INLINE_CONSTANT uint32_t kPercentHighShift = 16;
CANDEV_INLINE_CONSTANT uint32_t kPercentLowMask = 0xFFFF;

// ---- Bulk reads (Transfer) -------------------------------------------------
//   kind 0: records; byteCount records x 48, the other words 0
//   kind 1: one segment; byteCount L, address and param the host's, segment
//           the segment number
CANDEV_INLINE_CONSTANT uint32_t kTransferRecords = 0;
CANDEV_INLINE_CONSTANT uint32_t kTransferSegment = 1;

// ---- Checks: the names agree with the layouts they describe ----------------
static_assert(kBlockPattern + kBlockBitmapWords == kBlockLengthFlags, "pattern: words 1-5");
static_assert(kBlockErrorMask + kBlockBitmapWords == kBlockErrorEnable, "errorMask: words 9-13");
static_assert(kBlockErrorEnable + 1 == kInjectionWords, "errorEnable ends the injection block");
static_assert(kAuxThirdWord < kAuxUnitWords, "aux unit words");
static_assert(kSampleDividerWord < kSampleLayoutWords, "sample layout words");
static_assert(kPendingRefusedWord < kReceiveQueueWords, "receive queue words");
static_assert(kBusTimingValueWord < kBusTimingWords, "bus timing words");
static_assert(kRunDividerWord < kRunControlWords, "run control words");
static_assert(kReceiveQueueSetup % kRxRecordSize == 0, "the queue setup is whole records");
static_assert(kSampleAreaStart % 16 == 0 && kSampleAreaStart < kSampleAreaLimit, "sample area");
static_assert(rx_record::kImageOffset + kFrameImageSize <= rx_record::kStatusOffset,
              "the frame image ends before the status word");
static_assert(rx_record::kTimestampOffset + 4 == rx_record::kFlagsOffset &&
                  rx_record::kFlagsOffset + 1 == rx_record::kImageOffset,
              "timestamp, flag byte and frame image follow one another");
static_assert(rx_record::kStatusOffset + 2 <= kRxRecordSize, "the status word is inside the record");
static_assert(offsetof(SendOptions, repeatCount) == 0 && offsetof(SendOptions, bitRate) == 2 * 4 &&
                  offsetof(SendOptions, errorEnable) == 4 * 4 && offsetof(SendOptions, randomErrorPercent) == 7 * 4 &&
                  offsetof(SendOptions, idErrorMask) == 8 * 4 && offsetof(SendOptions, crcErrorMask) == 14 * 4,
              "SendOptions: sixteen words, the four masks from word 8");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(TransferDescriptor, kind) == 0 && offsetof(TransferDescriptor, buffer) == 4 &&
                  offsetof(TransferDescriptor, byteCount) == 8 && offsetof(TransferDescriptor, address) == 12 &&
                  offsetof(TransferDescriptor, param) == 16 && offsetof(TransferDescriptor, segment) == 20,
              "TransferDescriptor: six 32-bit words");
#endif

}  // namespace candev
