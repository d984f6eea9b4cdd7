#include "instrument_log.h"

namespace candev::traffic {

namespace {

constexpr uint64_t kNanosecondsPerTick = 10;  // the instrument's 100 MHz time base

}  // namespace

void PutDecodedFrame(const DecodedFrame& frame, uint64_t timeNs, TrafficSink& sink, Detector detector) {
    TrafficEvent e;
    e.timeNs = timeNs;
    e.image = frame.image;
    e.decodedFields = frame.decodedFields;
    e.acknowledged = frame.acknowledged;
    e.overload = frame.overload;
    e.crc = frame.receivedCrc;
    e.detector = detector;
    switch (frame.state) {
        case DecodeState::Idle: return;
        case DecodeState::InFrame: e.kind = EventKind::CutOff; break;
        case DecodeState::Failed:
            e.kind = EventKind::Error;
            e.error = frame.error;
            break;
        case DecodeState::Complete: e.kind = EventKind::Frame; break;
    }
    sink.Put(e);
    if (frame.state == DecodeState::Complete && frame.overload) {
        e.kind = EventKind::Overload;
        sink.Put(e);
    }
}

void WriteInstrumentLog(const sim::VirtualInstrument& instrument, TrafficSink& sink) {
    for (const sim::Transmission& t : instrument.Log()) {
        for (const sim::BusFrame& frame : t.frames) {
            const uint64_t timeNs = frame.startTick * kNanosecondsPerTick;
            // The instrument's receiver listens only when told to; otherwise
            // the first other node tells what the bus made of the frame.
            const DecodedFrame& received = frame.instrument.state != DecodeState::Idle || frame.nodes.empty()
                                               ? frame.instrument
                                               : frame.nodes.front();
            PutDecodedFrame(received, timeNs, sink);
            const DetectedError& sent = frame.transmitter.error;
            if (sent.kind != ErrorKind::None && !(received.state == DecodeState::Failed && received.error == sent)) {
                TrafficEvent e;
                e.kind = EventKind::Error;
                e.timeNs = timeNs;
                e.image = received.image;
                e.decodedFields = received.decodedFields;
                e.error = sent;
                e.detector = Detector::Transmitter;
                sink.Put(e);
            }
        }
    }
}

}  // namespace candev::traffic
