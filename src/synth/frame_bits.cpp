#include "synth/frame_bits.h"

namespace candev {

void AppendTags(FrameBits& f, uint32_t flags, int32_t count) {
    for (int32_t index = 0; index < count; ++index) {
        f.tags.push_back({flags, index});
    }
}

int32_t FindTag(const FrameBits& f, uint32_t mask) {
    for (std::size_t i = 0; i < f.tags.size(); ++i) {
        if ((f.tags[i].flags & mask) == mask) {
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

}  // namespace candev
