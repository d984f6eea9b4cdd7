#include "commands.h"

namespace candev::cli {

int RunDemo(const DemoArgs&) { return BadInput("the virtual instrument is not built yet"); }

}  // namespace candev::cli
