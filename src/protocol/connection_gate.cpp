/*
 * Tracks each connection by a ticket from a counter that only grows: enter files it among
 * strangers, admit moves it into the capped admitted set, and leave drops it from both. One mutex
 * guards the counter and both containers, and the oldest stranger is cancelled only after that
 * lock is released.
 */
#include "protocol/connection_gate.h"

namespace zephlora::Transfer {

ConnectionGate::Ticket ConnectionGate::enter(const std::shared_ptr<tcp::Connection>& connection) {
    std::shared_ptr<tcp::Connection> dropped;
    Ticket ticket;
    {
        std::lock_guard lock(mutex_);
        ticket = next_++;
        strangers_.emplace(ticket, connection);
        if (strangers_.size() > maxStrangers_) {
            // Its transfer ends quietly once the cancel wakes its read; it leaves then.
            dropped = strangers_.begin()->second.lock();
            strangers_.erase(strangers_.begin());
        }
    }
    // The cancel runs outside the gate's lock, so the connection is never called into while mutex_
    // is held.
    if (dropped)
        dropped->cancel();
    return ticket;
}

bool ConnectionGate::admit(Ticket ticket) {
    std::lock_guard lock(mutex_);
    // Admitting a ticket twice returns true without counting it again.
    if (admitted_.contains(ticket))
        return true;
    // A refused ticket stays in strangers_, so newer arrivals can still evict it.
    if (admitted_.size() >= maxAdmitted_)
        return false;
    strangers_.erase(ticket);
    admitted_.insert(ticket);
    return true;
}

void ConnectionGate::leave(Ticket ticket) {
    std::lock_guard lock(mutex_);
    strangers_.erase(ticket);
    admitted_.erase(ticket);
}

std::size_t ConnectionGate::admitted() const {
    std::lock_guard lock(mutex_);
    return admitted_.size();
}

std::size_t ConnectionGate::strangers() const {
    std::lock_guard lock(mutex_);
    return strangers_.size();
}

}  // namespace zephlora::Transfer
