// CCANDevice: the one implementation of ICANDevice. It holds the host's port
// and three stored values, nothing else; each subsystem folder defines the
// operations it owns.
#pragma once

#include <cstdint>

#include "candev/can_device.h"

namespace candev {

inline constexpr uint16_t kDefaultTimingWord = 0x0014;     // BRP 20: 126984 bit/s
inline constexpr uint32_t kDefaultSampleRate = 100000000;  // samples per second

class CCANDevice final : public ICANDevice {
public:
    explicit CCANDevice(IDevicePort* port) : port_(port) {}

    void     Release() override;
    int32_t  IsStatusMask3() override;
    int32_t  IsStatusMask7() override;
    int32_t  SetTiming(uint16_t timingWord, uint32_t sampleRate) override;
    int32_t  Start() override;
    int32_t  Stop() override;
    uint32_t GetPendingFrameCount() override;
    int32_t  ReadFrames(void* records, uint32_t count) override;
    uint32_t ReadSegment(void* buffer, uint32_t address, int32_t param) override;
    int32_t  SendFrame(const uint8_t* frameImage, const SendOptions* options) override;
    int32_t  CancelSend() override;
    int32_t  MeasureBitRate(uint32_t* bitRate, uint32_t timeoutMs) override;
    int32_t  EnableAuxUnit() override;
    int32_t  DisableAuxUnit() override;
    int32_t  QueryAuxUnit(uint64_t* first, uint64_t* second, uint32_t* third) override;
    int32_t  WriteRawBlock(const uint32_t* block) override;
    int32_t  SetSendFlag(int32_t enable) override;
    int32_t  GetSegmentInfo(uint32_t* segmentLength, uint32_t* segmentCount) override;
#if defined(_WIN32) && !defined(_MSC_VER)
    void*    DestroySelf(uint32_t flags) override;
#endif

    // The stored values, for tests and diagnostics.
    uint16_t StoredTimingWord() const { return timingWord_; }
    uint32_t StoredSampleRate() const { return sampleRate_; }
    int32_t  StoredSendFlag() const { return sendFlag_; }

#if defined(_WIN32) && !defined(_MSC_VER)
    ~CCANDevice() = default;
#else
    ~CCANDevice() override = default;
#endif

private:
    // Writes one injection block and polls until the instrument finishes it.
    int32_t SubmitInjection(uint32_t* block);
    int32_t StatusMatches(uint32_t mask);

    IDevicePort* port_;  // not owned; never null
    uint16_t timingWord_ = kDefaultTimingWord;
    uint32_t sampleRate_ = kDefaultSampleRate;
    int32_t sendFlag_ = 0;
    // SendFrame's control word without options, made from the timing word
    // below (beyond 16 bits: none made yet); two divisions saved per frame.
    uint32_t defaultControl_ = 0;
    uint32_t defaultControlTiming_ = UINT32_MAX;
    // The bit time of the last options' bit rate (0: none yet, as no options
    // may carry), for the same reason.
    uint32_t optionsBitRate_ = 0;
    uint32_t optionsTicks_ = 0;
};

}  // namespace candev
