// The traffic writers on any events: frames of any image (raw DLCs, remote,
// extended), FD frames of any identifier, DLC and flags, errors of any kind,
// field, position and detector, overloads and cut-off frames, at any time.
// Each output is read back as its field tool reads it: the candump log line
// by line in can-utils' grammar (the frame parsed back to the SocketCAN
// frame it came from, "##" and its flags for FD), the JSON lines strictly,
// one object per event of the right type with an FD frame's fields, and the
// pcap through libpcap's own reader, one 16-byte can_frame or 72-byte
// canfd_frame per frame at its nanosecond time.
//
// Input: per event, 13 image bytes then the event's fields, then whether it
// has an FD frame and its fields and data bytes (FuzzedDataProvider).
#include <fuzzer/FuzzedDataProvider.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "candump_writer.h"
#include "fuzz_check.h"
#include "jsonl_writer.h"
#include "pcap_writer.h"
#include "socketcan_frame.h"

namespace {

using namespace candev;
using traffic::SocketCanFrame;
using traffic::TrafficEvent;

constexpr size_t kMaxEvents = 32;
constexpr uint64_t kStartNs = 1703462400ULL * 1000000000ULL;
constexpr uint64_t kNanosecondsPerSecond = 1000000000;
constexpr size_t kPacketBytes = 16;
constexpr size_t kFdPacketBytes = 72;

TrafficEvent Event(FuzzedDataProvider& in) {
    TrafficEvent e;
    const std::vector<uint8_t> image = in.ConsumeBytes<uint8_t>(e.image.size());
    std::copy(image.begin(), image.end(), e.image.begin());
    e.kind = static_cast<traffic::EventKind>(in.ConsumeIntegralInRange<int>(0, 3));
    // Times up to ten years past the tool's epoch (2023): libpcap reads a
    // file's seconds as a signed 32-bit count, so 2038 is its end of time.
    e.timeNs = in.ConsumeIntegralInRange<uint64_t>(0, 10ULL * 365 * 86400 * kNanosecondsPerSecond);
    e.decodedFields = in.ConsumeIntegral<uint32_t>();
    e.acknowledged = in.ConsumeBool();
    e.overload = in.ConsumeBool();
    e.crc = in.ConsumeIntegral<uint16_t>();
    e.error.kind = static_cast<ErrorKind>(in.ConsumeIntegralInRange<int>(0, 5));
    e.error.position = in.ConsumeIntegral<int32_t>();
    e.error.flagStart = in.ConsumeIntegral<int32_t>();
    e.error.tag.flags = in.ConsumeIntegral<uint32_t>();
    e.error.tag.index = in.ConsumeIntegral<int32_t>();
    e.detector = in.ConsumeBool() ? traffic::Detector::Transmitter : traffic::Detector::Receiver;
    if (in.ConsumeBool()) {
        e.startSample = in.ConsumeIntegral<int64_t>();
        e.endSample = in.ConsumeIntegral<int64_t>();
    }
    if (in.ConsumeBool()) {
        FdFrame f;
        f.fd = !in.ConsumeBool();  // an FdFrame of a classical frame too, which the writers leave to the image
        f.identifier = in.ConsumeIntegral<uint32_t>();
        f.extended = in.ConsumeBool();
        f.brs = in.ConsumeBool();
        f.esi = in.ConsumeBool();
        f.remote = in.ConsumeBool();
        f.dlc = in.ConsumeIntegral<uint8_t>();  // 0..15, and beyond: 64 bytes as DLC 15
        const std::vector<uint8_t> data = in.ConsumeBytes<uint8_t>(f.Length());
        std::copy(data.begin(), data.end(), f.data.begin());
        e.fdFrame = f;
    }
    return e;
}

// The bytes the writer left in file.
std::string Contents(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        FUZZ_CHECK(end != std::string::npos);  // every line is ended
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::optional<uint32_t> Hex(const std::string& text) {
    if (text.empty()) return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return std::nullopt;  // can-utils takes either case; the writer uses upper
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

// An FD frame's rest after "<id>#" in can-utils' notation: "#", the flags
// nibble, the data bytes of an FD length.
std::optional<SocketCanFrame> ParseCanUtilsFd(SocketCanFrame f, const std::string& rest) {
    if (rest.size() < 2 || rest[0] != '#') return std::nullopt;
    const std::optional<uint32_t> flags = Hex(rest.substr(1, 1));
    const std::string data = rest.substr(2);
    if (!flags || data.size() % 2 != 0 || data.size() > 2 * kFdMaxDataBytes) return std::nullopt;
    f.fd = true;
    f.flags = static_cast<uint8_t>(*flags);
    for (size_t i = 0; i < data.size(); i += 2) {
        const std::optional<uint32_t> byte = Hex(data.substr(i, 2));
        if (!byte) return std::nullopt;
        f.data[f.len++] = static_cast<uint8_t>(*byte);
    }
    if (FdDataLength(FdDlcFor(f.len)) != f.len) return std::nullopt;  // 12, 16, 20, 24, 32, 48, 64 beyond 8
    return f;
}

// A frame in can-utils' notation (lib.c parse_canframe), or nullopt.
std::optional<SocketCanFrame> ParseCanUtils(const std::string& text) {
    const size_t hash = text.find('#');
    if (hash != 3 && hash != 8) return std::nullopt;
    const std::optional<uint32_t> id = Hex(text.substr(0, hash));
    if (!id) return std::nullopt;
    SocketCanFrame f;
    f.id = *id;
    if (hash == 3) {
        if (f.id > traffic::kCanSffMask) return std::nullopt;
    } else if ((f.id & traffic::kCanErrFlag) == 0) {
        if (f.id > traffic::kCanEffMask) return std::nullopt;
        f.id |= traffic::kCanEffFlag;
    } else if ((f.id & ~(traffic::kCanEffMask | traffic::kCanErrFlag)) != 0) {
        return std::nullopt;
    }
    std::string rest = text.substr(hash + 1);
    if (!rest.empty() && rest[0] == '#') return ParseCanUtilsFd(f, rest);
    std::string dlcText;
    if (const size_t under = rest.find('_'); under != std::string::npos) {
        dlcText = rest.substr(under + 1);
        rest = rest.substr(0, under);
    }
    if (!rest.empty() && rest[0] == 'R') {
        f.id |= traffic::kCanRtrFlag;
        if (rest.size() > 2) return std::nullopt;
        if (rest.size() == 2) {
            if (rest[1] < '0' || rest[1] > '8') return std::nullopt;
            f.len = static_cast<uint8_t>(rest[1] - '0');
        }
    } else {
        if (rest.size() % 2 != 0 || rest.size() > 16) return std::nullopt;
        for (size_t i = 0; i < rest.size(); i += 2) {
            const std::optional<uint32_t> byte = Hex(rest.substr(i, 2));
            if (!byte) return std::nullopt;
            f.data[f.len++] = static_cast<uint8_t>(*byte);
        }
    }
    if (!dlcText.empty() || text.find('_') != std::string::npos) {
        // "_X": a raw DLC 9..F beside 8 bytes (or a remote frame of length 8).
        const std::optional<uint32_t> dlc = Hex(dlcText);
        if (dlcText.size() != 1 || !dlc || *dlc < 9 || f.len != 8) return std::nullopt;
        f.len8Dlc = static_cast<uint8_t>(*dlc);
    }
    return f;
}

bool Same(const SocketCanFrame& a, const SocketCanFrame& b) {
    const bool remote = (a.id & traffic::kCanRtrFlag) != 0;
    return a.id == b.id && a.len == b.len && a.len8Dlc == b.len8Dlc && a.fd == b.fd && a.flags == b.flags &&
           (remote || std::equal(a.data.begin(), a.data.begin() + a.len, b.data.begin()));
}

void CheckCandump(const std::vector<TrafficEvent>& events) {
    std::FILE* file = std::tmpfile();
    FUZZ_CHECK(file != nullptr);
    auto writer = traffic::MakeCandumpWriter(file, kStartNs);
    for (const TrafficEvent& e : events) writer->Put(e);
    FUZZ_CHECK(writer->Finish());
    const std::vector<std::string> lines = Lines(Contents(file));
    std::fclose(file);
    size_t line = 0;
    for (const TrafficEvent& e : events) {
        const std::optional<SocketCanFrame> expected = traffic::ToSocketCan(e);
        if (!expected) continue;
        FUZZ_CHECK(line < lines.size());
        const std::string& l = lines[line++];
        // "(seconds.micros) can0 frame": ten or more digits, a dot, six digits.
        const size_t close = l.find(") can0 ");
        FUZZ_CHECK(l.size() > 0 && l[0] == '(' && close != std::string::npos && close >= 18);
        const uint64_t time = kStartNs + e.timeNs;
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "(%010llu.%06llu",
                      static_cast<unsigned long long>(time / kNanosecondsPerSecond),
                      static_cast<unsigned long long>(time % kNanosecondsPerSecond / 1000));
        FUZZ_CHECK(l.substr(0, close) == stamp);
        const std::optional<SocketCanFrame> parsed = ParseCanUtils(l.substr(close + 7));
        FUZZ_CHECK(parsed && Same(*parsed, *expected));
    }
    FUZZ_CHECK(line == lines.size());
}

void CheckJsonl(const std::vector<TrafficEvent>& events) {
    static const char* const kTypes[] = {"frame", "error", "overload", "cutoff"};
    std::FILE* file = std::tmpfile();
    FUZZ_CHECK(file != nullptr);
    auto writer = traffic::MakeJsonlWriter(file);
    for (const TrafficEvent& e : events) writer->Put(e);
    FUZZ_CHECK(writer->Finish());
    const std::vector<std::string> lines = Lines(Contents(file));
    std::fclose(file);
    FUZZ_CHECK(lines.size() == events.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const nlohmann::json j = nlohmann::json::parse(lines[i], nullptr, false);
        FUZZ_CHECK(!j.is_discarded() && j.is_object());
        const TrafficEvent& e = events[i];
        FUZZ_CHECK(j["type"] == kTypes[static_cast<int>(e.kind)]);
        FUZZ_CHECK(j["timeNs"] == e.timeNs);
        // An FD frame's fields on its frame and its overload condition; "fd" on its errors and cut-offs.
        FUZZ_CHECK(j.contains("fd") == traffic::IsFd(e));
        if (traffic::IsFd(e) && (e.kind == traffic::EventKind::Frame || e.kind == traffic::EventKind::Overload)) {
            const FdFrame& f = *e.fdFrame;
            FUZZ_CHECK(j["fd"] == true && j["brs"] == f.brs && j["esi"] == f.esi);
            FUZZ_CHECK(j["dlc"] == std::min<uint32_t>(f.dlc, kFdMaxDlc) && FdDataLength(j["dlc"].get<uint32_t>()) == f.Length());
            FUZZ_CHECK(j["remote"] == false && j["extended"] == f.extended);
            FUZZ_CHECK(j["data"].size() == f.Length());
            for (uint32_t k = 0; k < f.Length(); ++k) FUZZ_CHECK(j["data"][k] == f.data[k]);
            const std::optional<SocketCanFrame> parsed = ParseCanUtils(j["notation"].get<std::string>());
            FUZZ_CHECK(parsed && parsed->fd && parsed->len == f.Length());
        }
    }
}

void CheckPcap(const std::vector<TrafficEvent>& events) {
    std::FILE* file = std::tmpfile();
    FUZZ_CHECK(file != nullptr);
    std::string error;
    const bool fd = std::any_of(events.begin(), events.end(), [](const TrafficEvent& e) { return traffic::IsFd(e); });
    auto writer = traffic::OpenPcapWriter(file, kStartNs, false, error,
                                          fd ? traffic::FrameFormats::WithFd : traffic::FrameFormats::Classical);
    FUZZ_CHECK(writer != nullptr);
    for (const TrafficEvent& e : events) writer->Put(e);
    FUZZ_CHECK(writer->Finish());
    writer.reset();
    std::rewind(file);
    char errbuf[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, errbuf);
    FUZZ_CHECK(pcap != nullptr);  // takes the file: pcap_close closes it
    FUZZ_CHECK(pcap_datalink(pcap) == DLT_CAN_SOCKETCAN);
    pcap_pkthdr* header = nullptr;
    const u_char* packet = nullptr;
    for (const TrafficEvent& e : events) {
        const std::optional<SocketCanFrame> expected = traffic::ToSocketCan(e);
        if (!expected) continue;
        FUZZ_CHECK(pcap_next_ex(pcap, &header, &packet) == 1);
        const size_t size = expected->fd ? kFdPacketBytes : kPacketBytes;
        FUZZ_CHECK(header->caplen == size && header->len == size);
        const uint64_t time = kStartNs + e.timeNs;
        FUZZ_CHECK(static_cast<uint64_t>(header->ts.tv_sec) == time / kNanosecondsPerSecond);
        FUZZ_CHECK(static_cast<uint64_t>(header->ts.tv_usec) == time % kNanosecondsPerSecond);
        const uint32_t id = static_cast<uint32_t>(packet[0]) << 24 | static_cast<uint32_t>(packet[1]) << 16 |
                            static_cast<uint32_t>(packet[2]) << 8 | packet[3];
        FUZZ_CHECK(id == expected->id && packet[4] == expected->len);
        if (expected->fd) {
            FUZZ_CHECK(packet[5] == expected->flags && packet[6] == 0 && packet[7] == 0);
            FUZZ_CHECK((packet[5] & traffic::kCanFdFdf) != 0);  // what Wireshark tells a canfd_frame by
            FUZZ_CHECK(std::equal(expected->data.begin(), expected->data.end(), packet + 8));
        } else {
            FUZZ_CHECK(packet[7] == expected->len8Dlc);
        }
    }
    FUZZ_CHECK(pcap_next_ex(pcap, &header, &packet) == PCAP_ERROR_BREAK);
    pcap_close(pcap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<TrafficEvent> events;
    while (in.remaining_bytes() > 0 && events.size() < kMaxEvents) events.push_back(Event(in));
    CheckCandump(events);
    CheckJsonl(events);
    CheckPcap(events);
    return 0;
}
