// Injected faults and the verdicts ISO 11898-1 gives them, receiver and
// transmitter. Most rows judge the injected frame alone (the instrument plays
// its whole pattern; only the receiver drives its error flag); rows marked
// Reacting let the transmitter react too: after lost arbitration it falls
// silent, after an error it drives its own error flag. Positions are stuffed bits of
// the encoder's frame (see receiver_printers.h).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "network/explain.h"
#include "receiver_printers.h"
#include "synth/frame_encoder.h"

namespace candev {
namespace {

struct Verdicts {
    DecodeState receiverState;
    DetectedError receiverError;
    bool receiverOverload;
    DecodeState transmitterState;
    int32_t arbitrationLost;
    DetectedError transmitterError;

    friend bool operator==(const Verdicts&, const Verdicts&) = default;
};

void PrintTo(const Verdicts& v, std::ostream* os) {
    *os << "receiver " << StateName(v.receiverState) << " ";
    PrintTo(v.receiverError, os);
    *os << (v.receiverOverload ? " overload" : "") << "; transmitter " << StateName(v.transmitterState)
        << " arbitration lost at " << v.arbitrationLost << " ";
    PrintTo(v.transmitterError, os);
}

enum class Play { FrameAlone, Reacting };

struct FaultCase {
    std::string name;
    Play play;
    FrameImage image;
    std::vector<int32_t> toggled;    // inverted in what the transmitter drives
    std::vector<int32_t> disturbed;  // inverted on the bus
    Verdicts expected;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

constexpr DecodeState kFailed = DecodeState::Failed;
constexpr DecodeState kComplete = DecodeState::Complete;
constexpr int32_t kNone = kNoPosition;
const DetectedError kNoError{};

DetectedError Err(ErrorKind kind, int32_t position, uint32_t flags, int32_t index) {
    const int32_t flagStart = kind == ErrorKind::Crc ? position : position + 1;
    return {kind, position, flagStart, {flags, index}};
}

// Standard example: a CRC error is signalled at 55, the bit after the ACK
// delimiter; a transmitter nobody acknowledges sees an ACK error at slot 53.
const DetectedError kCrcAfterAckDelimiter = Err(ErrorKind::Crc, 55, EOF, 0);
const DetectedError kNoAcknowledgement = Err(ErrorKind::Ack, 53, ACK_SLOT, 0);

// 123#R: a remote frame, whose recessive RTR bit at 12 still belongs to arbitration.
constexpr FrameImage kRemoteExample = {0x40, 0x23, 0x01};

const std::vector<FaultCase> kFaults = {
    // Nothing injected: the receiver's dominant acknowledgement overwrites the
    // transmitter's recessive ACK slot, which is no bit error.
    {"NoFault_AcknowledgedWithoutBitError", Play::FrameAlone, kStandardExample, {}, {},
     {kComplete, kNoError, false, kComplete, kNone, kNoError}},
    // A data bit the transmitter itself sends inverted: only the CRC tells.
    {"DataBitToggled_CrcErrorAfterAckDelimiter", Play::FrameAlone, kStandardExample, {21}, {},
     {kFailed, kCrcAfterAckDelimiter, false, kFailed, kNone, kNoAcknowledgement}},
    // Disturbed on the bus: the transmitter's bit monitoring catches it at once.
    {"DataBitDisturbed_BitErrorAtTransmitter", Play::FrameAlone, kStandardExample, {}, {21},
     {kFailed, kCrcAfterAckDelimiter, false, kFailed, kNone, Err(ErrorKind::Bit, 21, DATA, 1)}},
    // Stuff rule: the toggled stuff bit is the sixth equal level.
    {"StuffBitToggled_StuffErrorAtIt", Play::FrameAlone, kStandardExample, {17}, {},
     {kFailed, Err(ErrorKind::Stuff, 17, DLC | STUFF, 2), false, kFailed, kNone,
      Err(ErrorKind::Stuff, 17, DLC | STUFF, 2)}},
    // Data bit 3 disturbed to dominant makes bits 19..24 dominant: the sixth,
    // at 24, stands where a stuff bit before data bit 4 was due.
    {"SixthEqualBit_StuffError", Play::FrameAlone, kStandardExample, {}, {23},
     {kFailed, Err(ErrorKind::Stuff, 24, DATA | STUFF, 4), false, kFailed, kNone, Err(ErrorKind::Bit, 23, DATA, 3)}},
    // DLC bit 2 toggled to 0 completes a run of five at 22: the receiver drops
    // bit 23 as a stuff bit, reads DLC 0, and finds its CRC delimiter at 36 dominant.
    // ISO 11898-1 bit monitoring: its error flag from 37 meets the
    // transmitter's recessive stuff bit at 40, a bit error long before the ACK slot.
    {"DlcBitToggled_RunCompleted_BitErrorInReceiversFlag", Play::FrameAlone, kStandardExample, {18}, {},
     {kFailed, Err(ErrorKind::Form, 36, CRC_DELIM, 0), false, kFailed, kNone, Err(ErrorKind::Bit, 40, CRC | STUFF, 4)}},
    // DLC bit 3 toggled to 1: DLC 3, the receiver reads 24 data bits and its
    // CRC runs into the trailer, whose sixth recessive bit breaks the stuff rule.
    {"DlcBitToggled_LongerFrame_StuffErrorInTrailer", Play::FrameAlone, kStandardExample, {19}, {},
     {kFailed, Err(ErrorKind::Stuff, 54, CRC | STUFF, 9), false, kFailed, kNone, kNoAcknowledgement}},
    // Fixed-form fields: a dominant CRC delimiter, ACK delimiter or EOF bit.
    {"CrcDelimiterToggled_FormError", Play::FrameAlone, kStandardExample, {52}, {},
     {kFailed, Err(ErrorKind::Form, 52, CRC_DELIM, 0), false, kFailed, kNone, Err(ErrorKind::Form, 52, CRC_DELIM, 0)}},
    {"CrcDelimiterDisturbed_FormErrorAndBitError", Play::FrameAlone, kStandardExample, {}, {52},
     {kFailed, Err(ErrorKind::Form, 52, CRC_DELIM, 0), false, kFailed, kNone, Err(ErrorKind::Bit, 52, CRC_DELIM, 0)}},
    {"AckDelimiterToggled_FormError", Play::FrameAlone, kStandardExample, {54}, {},
     {kFailed, Err(ErrorKind::Form, 54, ACK_DELIM, 0), false, kFailed, kNone, Err(ErrorKind::Form, 54, ACK_DELIM, 0)}},
    {"FirstEofBitToggled_FormError", Play::FrameAlone, kStandardExample, {55}, {},
     {kFailed, Err(ErrorKind::Form, 55, EOF, 0), false, kFailed, kNone, Err(ErrorKind::Form, 55, EOF, 0)}},
    // ISO 11898-1 form check of every EOF bit, not only the first and the last.
    {"MiddleEofBitToggled_FormError", Play::FrameAlone, kStandardExample, {58}, {},
     {kFailed, Err(ErrorKind::Form, 58, EOF, 3), false, kFailed, kNone, Err(ErrorKind::Form, 58, EOF, 3)}},
    // Last EOF bit dominant: an overload condition for a receiver, a form error for the transmitter.
    {"LastEofBitToggled_OverloadForReceiver_FormErrorForTransmitter", Play::FrameAlone, kStandardExample, {61}, {},
     {kComplete, kNoError, true, kFailed, kNone, Err(ErrorKind::Form, 61, EOF, 6)}},
    {"LastEofBitDisturbed_OverloadForReceiver_BitErrorForTransmitter", Play::FrameAlone, kStandardExample, {}, {61},
     {kComplete, kNoError, true, kFailed, kNone, Err(ErrorKind::Bit, 61, EOF, 6)}},
    // The receiver's dominant acknowledgement disturbed to recessive.
    // ISO 11898-1 bit monitoring: the receiver sent that dominant bit and saw
    // it recessive, a bit error (the exception covers recessive bits sent in
    // the ACK slot, not dominant ones); its flag follows at the ACK delimiter.
    {"AckSlotRecessive_AckErrorForTransmitter", Play::FrameAlone, kStandardExample, {}, {53},
     {kFailed, Err(ErrorKind::Bit, 53, ACK_SLOT, 0), false, kFailed, kNone, kNoAcknowledgement}},
    // The transmitter's own ACK slot toggled dominant and disturbed back to
    // recessive: it sent that dominant bit and saw it recessive, a bit error
    // and not an ACK error; so did the receiver, which acknowledged it.
    {"AckSlotToggledAndDisturbed_BitErrorForTransmitter", Play::FrameAlone, kStandardExample, {53}, {53},
     {kFailed, Err(ErrorKind::Bit, 53, ACK_SLOT, 0), false, kFailed, kNone, Err(ErrorKind::Bit, 53, ACK_SLOT, 0)}},
    // The transmitter's ACK error flag starts at the ACK delimiter, before the
    // receivers' CRC error flag would: they see a form error there.
    {"DataBitToggled_Reacting_FormErrorAtAckDelimiter", Play::Reacting, kStandardExample, {21}, {},
     {kFailed, Err(ErrorKind::Form, 54, ACK_DELIM, 0), false, kFailed, kNone, kNoAcknowledgement}},
    // A toggled identifier bit is what the transmitter sends: no bit error,
    // no lost arbitration; the receivers see another identifier and a wrong CRC.
    {"IdentifierBitToggled_NoBitError", Play::FrameAlone, kStandardExample, {10}, {},
     {kFailed, kCrcAfterAckDelimiter, false, kFailed, kNone, kNoAcknowledgement}},
    // Recessive sent, dominant seen in arbitration: lost arbitration, not an
    // error; the transmitter is a receiver from there on. With the pattern
    // played on, it receives identifier 0x121 and a wrong CRC like the others.
    {"IdentifierBitDisturbedDominant_ArbitrationLost", Play::FrameAlone, kStandardExample, {}, {10},
     {kFailed, kCrcAfterAckDelimiter, false, kFailed, 10, kCrcAfterAckDelimiter}},
    // Reacting, it falls silent: five recessive bits from 11, and the stuff
    // bit due at 16 is recessive too.
    {"IdentifierBitDisturbedDominant_SilentLoser_StuffError", Play::Reacting, kStandardExample, {}, {10},
     {kFailed, Err(ErrorKind::Stuff, 16, ID_EXT | STUFF, 2), false, kFailed, 10,
      Err(ErrorKind::Stuff, 16, ID_EXT | STUFF, 2)}},
    // A data frame wins against a remote frame of the same identifier: the
    // dominant RTR loses arbitration. The receivers read a data frame from
    // there on, whose five dominant bits from 12 call for a stuff bit at 17.
    {"RemoteBitDisturbedDominant_ArbitrationLost", Play::FrameAlone, kRemoteExample, {}, {12},
     {kFailed, Err(ErrorKind::Stuff, 17, DLC | STUFF, 2), false, kFailed, 12,
      Err(ErrorKind::Stuff, 17, DLC | STUFF, 2)}},
    // Dominant sent, recessive seen, even in arbitration: a bit error.
    {"IdentifierBitDisturbedRecessive_BitError", Play::FrameAlone, kStandardExample, {}, {1},
     {kFailed, kCrcAfterAckDelimiter, false, kFailed, kNone, Err(ErrorKind::Bit, 1, ID_BASE, 0)}},
    // SRR belongs to the arbitration field of an extended frame; receivers
    // accept it dominant. After the silent transmitter, ID_EXT bits 0..3 and
    // IDE are recessive and the stuff bit due at 20 is recessive as well.
    {"SrrDisturbedDominant_ArbitrationLost", Play::Reacting, kExtendedExample, {}, {14},
     {kFailed, Err(ErrorKind::Stuff, 20, ID_EXT | STUFF, 4), false, kFailed, 14,
      Err(ErrorKind::Stuff, 20, ID_EXT | STUFF, 4)}},
    // So does IDE: the frame now reads as a standard remote frame (bit 14
    // recessive) with a recessive r0 and DLC 15, and the stuff bit due at 21
    // before the CRC is recessive.
    {"IdeDisturbedDominant_ArbitrationLost", Play::Reacting, kExtendedExample, {}, {15},
     {kFailed, Err(ErrorKind::Stuff, 21, CRC | STUFF, 0), false, kFailed, 15,
      Err(ErrorKind::Stuff, 21, CRC | STUFF, 0)}},
    // In a standard frame IDE is a control bit: a bit error. The receiver now
    // reads an extended frame and meets the transmitter's error flag from 14:
    // the sixth dominant bit, at 19, breaks the stuff rule.
    {"StandardIdeDisturbedRecessive_BitError", Play::Reacting, kStandardExample, {}, {13},
     {kFailed, Err(ErrorKind::Stuff, 19, ID_EXT | STUFF, 5), false, kFailed, kNone, Err(ErrorKind::Bit, 13, IDE, 0)}},
};

class InjectedFault : public testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFault, GivesItsVerdictAtItsPosition) {
    const FaultCase& c = GetParam();
    FrameBits sent;
    BuildFrame(sent, c.image.data());
    for (int32_t p : c.toggled) ToggleBit(sent.stuffed, p);
    std::vector<uint8_t> disturbed(static_cast<size_t>(sent.stuffed.count), 0);
    for (int32_t p : c.disturbed) disturbed[static_cast<size_t>(p)] = 1;
    const BusPlay play = PlayFrame(sent, disturbed, c.play == Play::Reacting);
    const Verdicts got{play.receiver.state, play.receiver.error, play.receiver.overload,
                       play.transmitter.state, play.transmitter.arbitrationLost, play.transmitter.error};
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Iso11898, InjectedFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

}  // namespace
}  // namespace candev
