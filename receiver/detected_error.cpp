#include "receiver/detected_error.h"

namespace candev {

const char* ErrorKindName(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::None: return "none";
        case ErrorKind::Stuff: return "stuff";
        case ErrorKind::Crc: return "crc";
        case ErrorKind::Form: return "form";
        case ErrorKind::Bit: return "bit";
        case ErrorKind::Ack: return "ack";
    }
    return "?";
}

}  // namespace candev
