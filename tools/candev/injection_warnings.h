// What the instrument will really do where the options ask for more than its
// block can carry: mask bits beyond their field, a window with nothing to
// disturb, a bit time beyond the 16-bit field, a window rounded to 0 ticks.
#pragma once

#include <string>
#include <vector>

#include "frame_report.h"

namespace candev::cli {

// One sentence per warning, in the order the options are listed; none
// without injection options.
std::vector<std::string> InjectionWarnings(const FrameReport& report);

}  // namespace candev::cli
