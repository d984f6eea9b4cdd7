// Bus configuration and run control: SetTiming, Start, Stop, and the two
// all-zero writes that Stop is made of.
#include <cstdint>

#include "bus/timing.h"
#include "device/can_device.h"
#include "device/commands.h"

namespace candev {

namespace {

inline constexpr uint32_t kBusTimingEnable = 0x1;         // command 0 word 0
inline constexpr uint32_t kBusTimingWordFlag = 0x10000;   // command 0 word 1, bit 16
inline constexpr uint32_t kReceiveQueueSetup = 0x3333330;  // command 1 word 0: 48 * 0x111111
inline constexpr uint32_t kRunEnable = 0x80000000;        // command 5 word 0, bit 31

}  // namespace

int32_t CCANDevice::SetTiming(uint16_t timingWord, uint32_t sampleRate) {
    // Stored before any port call, and kept whatever the port answers.
    timingWord_ = timingWord;
    sampleRate_ = sampleRate;

    const uint32_t busTiming[kBusTimingWords] = {kBusTimingEnable, timingWord | kBusTimingWordFlag};
    if (port_->WriteBlock(kCmdBusTiming, busTiming) == 0) {
        return 0;
    }
    const uint32_t receiveQueue[kReceiveQueueWords] = {kReceiveQueueSetup};
    if (port_->WriteBlock(kCmdReceiveQueue, receiveQueue) == 0) {
        return 0;
    }

    const uint32_t bitRate = BitRateOf(timingWord);
    // The layout divides by the segment length and by the sample rate: a rate
    // too low for one 8-sample step has no layout, so command 2 is not written.
    if (SegmentLengthOf(sampleRate, bitRate) == 0) {
        return 0;
    }
    const SampleLayout layout = SampleLayoutOf(sampleRate, bitRate);
    const uint32_t sampleLayout[kSampleLayoutWords] = {0, layout.segmentLength, layout.areaStart, layout.areaEnd,
                                                       layout.sampleDivider, 0};
    return port_->WriteBlock(kCmdSampleLayout, sampleLayout);
}

int32_t CCANDevice::Start() {
    const uint32_t runControl[kRunControlWords] = {kRunEnable, BitClockDividerOf(BitRateOf(timingWord_))};
    return port_->WriteBlock(kCmdRunControl, runControl);
}

int32_t CCANDevice::Stop() {
    // Both results are ignored: the instrument is stopped whatever they say.
    (void)DisableAuxUnit();
    (void)CancelSend();
    const uint32_t runControl[kRunControlWords] = {};
    return port_->WriteBlock(kCmdRunControl, runControl);
}

int32_t CCANDevice::DisableAuxUnit() {
    const uint32_t auxUnit[kAuxUnitWords] = {};
    return port_->WriteBlock(kCmdAuxUnit, auxUnit);
}

int32_t CCANDevice::CancelSend() {
    const uint32_t injection[kInjectionWords] = {};  // status word 0: cancel
    return port_->WriteBlock(kCmdInjection, injection);
}

}  // namespace candev
