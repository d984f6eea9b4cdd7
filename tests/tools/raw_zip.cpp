#include "raw_zip.h"

#include <zlib.h>

namespace candev::cli::test {

namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint16_t kVersion = 20;
constexpr uint64_t kBlock = 1 << 20;

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>(v >> 8 & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Raw deflate of bytes, ending with a full flush (not the final block): blocks
// so made can follow one another.
std::string DeflateBlock(const std::string& bytes, bool final) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, final ? Z_FINISH : Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

}  // namespace

RawMember StoredMember(const std::string& name, const std::string& text) {
    RawMember m;
    m.name = name;
    m.stored = text;
    m.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    m.size = static_cast<uint32_t>(text.size());
    return m;
}

RawMember DeflatedZeros(const std::string& name, uint64_t count) {
    RawMember m;
    m.name = name;
    m.method = kDeflated;
    const std::string block(kBlock, '\0');
    const std::string deflated = DeflateBlock(block, false);
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
    uLong crc = crc32(0, nullptr, 0);
    uint64_t left = count;
    for (; left >= kBlock; left -= kBlock) {
        m.stored += deflated;
        crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(kBlock));
    }
    const std::string tail(left, '\0');
    m.stored += DeflateBlock(tail, true);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size()));
    m.crc = static_cast<uint32_t>(crc);
    m.size = static_cast<uint32_t>(count);
    return m;
}

std::string RawZip(const std::vector<RawMember>& members) {
    std::string out;
    std::string directory;
    for (const RawMember& m : members) {
        const auto offset = static_cast<uint32_t>(out.size());
        Put32(out, kLocalHeader);
        Put16(out, kVersion);
        Put16(out, m.flags);
        Put16(out, m.method);
        Put32(out, 0);  // time and date
        Put32(out, m.crc);
        Put32(out, static_cast<uint32_t>(m.stored.size()));
        Put32(out, m.size);
        Put16(out, static_cast<uint32_t>(m.name.size()));
        Put16(out, 0);
        out += m.name + m.stored;
        Put32(directory, kCentralHeader);
        Put16(directory, kVersion);
        Put16(directory, kVersion);
        Put16(directory, m.flags);
        Put16(directory, m.method);
        Put32(directory, 0);
        Put32(directory, m.crc);
        Put32(directory, static_cast<uint32_t>(m.stored.size()));
        Put32(directory, m.size);
        Put16(directory, static_cast<uint32_t>(m.name.size()));
        Put32(directory, 0);  // extra and comment lengths
        Put32(directory, 0);  // disk, internal attributes
        Put32(directory, 0);  // external attributes
        Put32(directory, offset);
        directory += m.name;
    }
    const auto directoryAt = static_cast<uint32_t>(out.size());
    out += directory;
    Put32(out, kEndOfDirectory);
    Put32(out, 0);
    Put16(out, static_cast<uint32_t>(members.size()));
    Put16(out, static_cast<uint32_t>(members.size()));
    Put32(out, static_cast<uint32_t>(directory.size()));
    Put32(out, directoryAt);
    Put16(out, 0);
    return out;
}

}  // namespace candev::cli::test
