// Bus configuration and run control: SetTiming, Start and Stop. Stop's first
// two steps are the aux unit's DisableAuxUnit and the transmission's CancelSend.
#include <cstdint>

#include "bus/timing.h"
#include "device/can_device.h"
#include "candev/port_protocol.h"

namespace candev {

int32_t CCANDevice::SetTiming(uint16_t timingWord, uint32_t sampleRate) {
    // Stored before any port call, and kept whatever the port answers.
    timingWord_ = timingWord;
    sampleRate_ = sampleRate;

    uint32_t busTiming[kBusTimingWords] = {};
    busTiming[kBusTimingEnableWord] = kBusTimingEnable;
    busTiming[kBusTimingValueWord] = timingWord | kBusTimingValueFlag;
    if (port_->WriteBlock(kCmdBusTiming, busTiming) == 0) {
        return 0;
    }
    uint32_t receiveQueue[kReceiveQueueWords] = {};
    receiveQueue[kReceiveQueueSetupWord] = kReceiveQueueSetup;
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
    uint32_t sampleLayout[kSampleLayoutWords] = {};
    sampleLayout[kSegmentLengthWord] = layout.segmentLength;
    sampleLayout[kAreaStartWord] = layout.areaStart;
    sampleLayout[kAreaEndWord] = layout.areaEnd;
    sampleLayout[kSampleDividerWord] = layout.sampleDivider;
    return port_->WriteBlock(kCmdSampleLayout, sampleLayout);
}

int32_t CCANDevice::Start() {
    uint32_t runControl[kRunControlWords] = {};
    runControl[kRunEnableWord] = kRunEnable;
    runControl[kRunDividerWord] = BitClockDividerOf(BitRateOf(timingWord_));
    return port_->WriteBlock(kCmdRunControl, runControl);
}

int32_t CCANDevice::Stop() {
    // Both results are ignored: the instrument is stopped whatever they say.
    (void)DisableAuxUnit();
    (void)CancelSend();
    const uint32_t runControl[kRunControlWords] = {};
    return port_->WriteBlock(kCmdRunControl, runControl);
}

}  // namespace candev
