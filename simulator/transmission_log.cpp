/*
 * Logs transmissions in a bounded queue under consecutive ids, so callers can keep an id and look
 * it up again after entries drop out.
 */
#include "simulator/transmission_log.h"

namespace candev::sim {

Transmission& TransmissionLog::New(Sender sender) {
    if (entries_.size() == kLoggedTransmissions) entries_.pop_front();
    Transmission& t = entries_.emplace_back();
    t.id = next_++;
    t.sender = sender;
    return t;
}

Transmission* TransmissionLog::Find(uint32_t id) {
    for (Transmission& t : entries_) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

}  // namespace candev::sim
