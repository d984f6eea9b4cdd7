#include "field_runs.h"

#include "synth/frame_layout.h"

namespace candev::cli {

namespace {

uint32_t FieldOf(const BitTag& tag) { return tag.flags & ~uint32_t{STUFF}; }
int32_t DataByteOf(const BitTag& tag) {
    return FieldOf(tag) == DATA ? tag.index / static_cast<int32_t>(kBitsPerByte) : -1;
}

}  // namespace

std::vector<FieldRun> FieldRuns(const std::vector<BitTag>& tags) {
    std::vector<FieldRun> runs;
    for (int32_t i = 0; i < static_cast<int32_t>(tags.size()); ++i) {
        const BitTag& tag = tags[static_cast<size_t>(i)];
        if (!runs.empty() && runs.back().field == FieldOf(tag) && runs.back().dataByte == DataByteOf(tag)) {
            runs.back().last = i;
            runs.back().lastIndex = tag.index;
            continue;
        }
        runs.push_back({FieldOf(tag), i, i, tag.index, tag.index, DataByteOf(tag)});
    }
    return runs;
}

}  // namespace candev::cli
