#include "synth/frame_bits.h"

namespace candev {

void AppendTags(FrameBits& f, uint32_t flags, int32_t count) {
    if (count <= 0) {
        return;
    }
    // Grown once, then filled in place.
    const std::size_t first = f.tags.size();
    f.tags.resize(first + static_cast<std::size_t>(count));
    for (int32_t index = 0; index < count; ++index) {
        f.tags[first + static_cast<std::size_t>(index)] = {flags, index};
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
