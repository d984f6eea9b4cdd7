// The JSON rendering: one object holding the frame, its counts, every bit
// with its tag, and the injection (options, block, changes, verdicts).
#include <fmt/format.h>

#include "field_names.h"
#include "frame_notation.h"
#include "jsonl_writer.h"
#include "render.h"

namespace candev::cli {

namespace {

using Json = nlohmann::ordered_json;

// BitsJson, ErrorJson and InjectionJson merge these three keys into their own object with
// update(), so a tag reads flat beside "position". An object that already had a "field", "index"
// or "stuff" key would lose its value.
Json TagJson(const BitTag& tag) {
    return Json{{"field", FieldName(tag.flags)}, {"index", tag.index}, {"stuff", (tag.flags & STUFF) != 0}};
}

Json ErrorJson(const DetectedError& error) {
    // No error gives JSON null, so the "error" key stays present in a receiver or transmitter that
    // failed nowhere.
    if (error.kind == ErrorKind::None) return nullptr;
    Json j{{"kind", ErrorKindName(error.kind)}, {"position", error.position}, {"flagStart", error.flagStart}};
    j.update(TagJson(error.tag));
    return j;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a state is added. The "?" is reached only by a value outside the listed states.
const char* StateName(DecodeState state) {
    switch (state) {
        case DecodeState::Idle: return "idle";
        case DecodeState::InFrame: return "cut off";
        case DecodeState::Complete: return "complete";
        case DecodeState::Failed: return "error";
    }
    return "?";
}

// The frame's fields as the traffic writers give them, and its kind.
Json FrameFields(const FrameImage& image) {
    // The kind is set after the shared fields are built, so it replaces a "kind" already there and
    // otherwise comes last, as ordered_json keeps insertion order.
    Json j = traffic::FrameImageJson(image);
    j["kind"] = FrameKindName(image);
    return j;
}

// Positions count stuff bits too, since they index the stuffed stream. The tags run parallel to
// it, so there must be at least stuffed.count of them.
Json BitsJson(const FrameBits& sent) {
    Json bits = Json::array();
    for (int32_t i = 0; i < sent.stuffed.count; ++i) {
        Json bit{{"position", i}, {"level", GetBit(sent.stuffed, i)}};
        bit.update(TagJson(sent.tags[static_cast<size_t>(i)]));
        bits.push_back(bit);
    }
    return bits;
}

// The toggle mask is given twice, as the number and as field names, so a reader of the JSON needs
// no flag table.
Json OptionsJson(const SendOptions& o) {
    return Json{{"repeatCount", o.repeatCount},
                {"toggleMask", o.toggleMask},
                {"toggle", FlagsToNames(o.toggleMask)},
                {"bitRate", o.bitRate},
                {"errorEnable", o.errorEnable},
                {"percentLowHalf", o.percentLowHalf},
                {"percentHighHalf", o.percentHighHalf},
                {"randomErrorPercent", o.randomErrorPercent},
                {"idErrorMask", o.idErrorMask},
                {"dlcErrorMask", o.dlcErrorMask},
                {"dataErrorMask", o.dataErrorMask},
                {"crcErrorMask", o.crcErrorMask}};
}

Json InjectionJson(const InjectionReport& in) {
    Json changes = Json::array();
    for (const ChangedBit& change : in.explanation.changes) {
        Json c{{"position", change.position}};
        c.update(TagJson(change.tag));
        // Every cause other than Toggle is written as "disturbed"; a new ChangeCause would need
        // its own branch here.
        c["cause"] = change.cause == ChangeCause::Toggle ? "toggle" : "disturbed";
        c["option"] = ChangeSource(change);
        changes.push_back(c);
    }
    const BusPlay& play = in.explanation.frameOnly;
    Json receiver{{"state", StateName(play.receiver.state)}, {"error", ErrorJson(play.receiver.error)}};
    // The "frame" key exists only for a complete reception. In the other states it is left out,
    // not set to null, so a consumer must test for the key.
    if (play.receiver.state == DecodeState::Complete) receiver["frame"] = FormatFrame(play.receiver.image);
    receiver["acknowledged"] = play.receiver.acknowledged;
    // Both arms of the conditional are wrapped in Json because nullptr and an integer have no
    // common type. kNoPosition becomes null, so the sentinel does not reach the output.
    Json transmitter{{"state", StateName(play.transmitter.state)},
                     {"error", ErrorJson(play.transmitter.error)},
                     {"acknowledged", play.transmitter.acknowledged},
                     {"arbitrationLost", play.transmitter.arbitrationLost == kNoPosition
                                             ? Json(nullptr)
                                             : Json(play.transmitter.arbitrationLost)}};
    Json after = Json::array();
    for (const BusSegment& segment : in.bus.after) {
        // The node is a fixed text: the segments in bus.after are those of the receiver.
        Json s{{"first", segment.first}, {"last", segment.last}, {"node", "receiver"}, {"what", DoingName(segment.what)}};
        s["cause"] = segment.cause == ErrorKind::None ? Json(nullptr) : Json(ErrorKindName(segment.cause));
        after.push_back(s);
    }
    // A negative firstFlag means that the receiver raised no flag, and is written as null.
    const Json bus{{"levels", in.bus.levels},
                   {"patternBits", in.bus.patternBits},
                   {"firstFlag", in.bus.firstFlag < 0 ? Json(nullptr) : Json(in.bus.firstFlag)},
                   {"after", after}};
    return Json{{"options", OptionsJson(in.options)},
                {"seed", in.seed},
                {"randomBit", in.randomBit == kNoRandomBit ? Json(nullptr) : Json(in.randomBit)},
                {"block", in.block},
                {"changes", changes},
                {"windowMissesSamplePoint", in.explanation.windowMissesSamplePoint},
                {"receiver", receiver},
                {"transmitter", transmitter},
                {"bus", bus}};
}

}  // namespace

// The bit time is computed once and multiplied by the total, trailer included: at 2 us per bit,
// 111 bits give a durationUs of 222. The "injection" key is present in both cases, null when the
// report has none.
Json FrameJson(const FrameReport& r) {
    const double bitUs = BitTimeMicroseconds(r.bitRate);
    Json j{{"format", "candev.frame/1"},
           {"frame", FrameFields(r.image)},
           {"crc", r.crc},
           {"bitRate", r.bitRate},
           {"bitCounts", {{"raw", r.rawBits}, {"stuff", r.stuffBits}, {"trailer", kTrailerBits}, {"total", r.totalBits}}},
           {"bitTimeUs", bitUs},
           {"durationUs", bitUs * r.totalBits},
           {"bits", BitsJson(r.Sent())}};
    j["injection"] = r.injection ? InjectionJson(*r.injection) : Json(nullptr);
    return j;
}

}  // namespace candev::cli
