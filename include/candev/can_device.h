// The device interface a host drives one instrument through, and the single
// export that creates it. The operation table is a binary contract: hosts
// built with other compilers index it by position, so nothing here may be
// reordered, overloaded or inserted. The public headers compile as C++14 and
// later, with GCC, clang and the Microsoft compiler.
//
// What a host may rely on, and what it owes the library:
// - One device object is used by one thread at a time; the library takes no
//   locks. Different objects may be used on different threads.
// - A port call must return normally: no exception may leave an IDevicePort
//   function (on Windows, one unwinding through the DLL's frames ends the
//   process; elsewhere the library's state after it is undefined).
// - A port must not Release (or delete) the device object during one of its
//   own calls: the object is still executing the operation that made the call.
// - The library never throws and never lets an exception out.
// - SendFrame's random bit uses the C run-time's rand(), never seeded by the
//   library. Its state is per thread in the Microsoft C run-time that
//   candev.dll uses (msvcrt), and shared by the whole process in glibc:
//   seed with srand on the thread that calls SendFrame, and on Linux expect
//   other rand users in the process to move the sequence.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "candev/device_port.h"
#include "candev/frame_image.h"
#include "candev/received_record.h"

#if defined(_WIN32)
#  if defined(CANDEV_BUILDING_LIBRARY)
#    define CANDEV_API __declspec(dllexport)
#  else
#    define CANDEV_API
#  endif
#  define CANDEV_CALL __cdecl
#else
#  define CANDEV_API __attribute__((visibility("default")))
#  define CANDEV_CALL
#endif

// Options of one synthesized transmission: sixteen little-endian words.
struct SendOptions {
    uint32_t repeatCount;         // low 8 bits: times the instrument sends the frame
    uint32_t toggleMask;          // field flags; the first bit carrying all of them is inverted
    uint32_t bitRate;             // bit/s
    uint32_t reserved;            // never read
    uint32_t errorEnable;         // nonzero: build the error mask below
    uint32_t percentLowHalf;      // percent of the bit time, disturbance window word, low half
    uint32_t percentHighHalf;     // percent of the bit time, disturbance window word, high half
    uint32_t randomErrorPercent;  // chance that one random bit is disturbed
    uint64_t idErrorMask;         // bit m: identifier bit m counted from the first sent
    uint64_t dlcErrorMask;        // bit m: DLC bit m counted from the first sent
    uint64_t dataErrorMask;       // bit m: data bit m counted from the first sent
    uint64_t crcErrorMask;        // bit m: CRC bit m counted from the first sent
};
static_assert(sizeof(SendOptions) == 64, "SendOptions is sixteen 32-bit words");

// Results are nonzero for success and 0 for failure; where an operation ends
// in a port call, the port's own nonzero result is handed back unchanged.
class ICANDevice {
public:
    // Destroys the object; makes no port call (call Stop first to stop the instrument).
    virtual void     Release() = 0;
    // 1 when bits 0 and 1 of the port's status word are set, else 0.
    virtual int32_t  IsStatusMask3() = 0;
    // 1 when bits 0, 1 and 2 of the port's status word are set, else 0.
    virtual int32_t  IsStatusMask7() = 0;
    // Stores the bus timing word (SJA1000 BTR0 low, BTR1 high) and the sample
    // rate, then writes the timing, the fixed block and the sample-memory layout.
    virtual int32_t  SetTiming(uint16_t timingWord, uint32_t sampleRate) = 0;
    // Starts the instrument at the bit rate of the stored timing word.
    virtual int32_t  Start() = 0;
    // Switches the auxiliary unit off, cancels any transmission, stops the instrument.
    virtual int32_t  Stop() = 0;
    // Number of whole 48-byte records waiting, 0 on failure.
    virtual uint32_t GetPendingFrameCount() = 0;
    // Fetches count records into the buffer and normalises each one so that
    // bytes 19-31 read as a frame image.
    virtual int32_t  ReadFrames(void* records, uint32_t count) = 0;
    // Fetches the sample-memory segment holding address; the byte count, or 0.
    virtual uint32_t ReadSegment(void* buffer, uint32_t address, int32_t param) = 0;
    // Transmits the synthesized frame (13-byte image) with optional error
    // injection and waits for the instrument: 1 when it finished, else 0.
    virtual int32_t  SendFrame(const uint8_t* frameImage, const SendOptions* options) = 0;
    // Cancels a pending transmission.
    virtual int32_t  CancelSend() = 0;
    // Measures the bit rate of the live bus in bit/s: 1 when *bitRate was set, else 0.
    virtual int32_t  MeasureBitRate(uint32_t* bitRate, uint32_t timeoutMs) = 0;
    // Switches the auxiliary unit on.
    virtual int32_t  EnableAuxUnit() = 0;
    // Switches the auxiliary unit off.
    virtual int32_t  DisableAuxUnit() = 0;
    // Reads the auxiliary unit: its state bit as the result, and three values.
    virtual int32_t  QueryAuxUnit(uint64_t* first, uint64_t* second, uint32_t* third) = 0;
    // Writes the host's own block, unread, under command 20.
    virtual int32_t  WriteRawBlock(const uint32_t* block) = 0;
    // Stores the send flag (bit 0 of it rides in every SendFrame) and writes it.
    virtual int32_t  SetSendFlag(int32_t enable) = 0;
    // Reads the sample-memory layout: segment length and number of segments.
    virtual int32_t  GetSegmentInfo(uint32_t* segmentLength, uint32_t* segmentCount) = 0;

#if defined(_WIN32) && !defined(_MSC_VER)
    // Entry 19 in the shape of the Microsoft compiler's scalar deleting
    // destructor, so that hosts built with it may end the object with delete:
    // destroys the object, frees it when bit 0 of flags is set, returns its
    // address. GCC would otherwise place two destructor entries here.
    virtual void*    DestroySelf(uint32_t flags) = 0;

protected:
    ~ICANDevice() = default;  // hosts end the object with Release()
#elif defined(_MSC_VER)
    // The Microsoft compiler gives a virtual destructor one entry, the scalar
    // deleting destructor: entry 19, which the Windows DLL provides. So a host
    // built with it may end the object with delete as well as with Release().
    virtual ~ICANDevice() = default;
#else
protected:
    virtual ~ICANDevice() = default;  // hosts end the object with Release()
#endif
};

// Creates a device object bound to port, or returns null (null port, or no memory).
extern "C" CANDEV_API ICANDevice* CANDEV_CALL CreateCANDevice(IDevicePort* port);

// CreateCANDevice's type, for hosts that find it at run time with
// GetProcAddress (Windows) or dlsym (Linux).
typedef ICANDevice* (CANDEV_CALL* CreateCANDeviceFunction)(IDevicePort* port);
