#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/tcp.h"

namespace zephlora::Transfer {

// Admission of incoming connections. A connection is a stranger until its first sealed frame
// opens under this computer's secret; strangers have a bound of their own (the oldest is
// cancelled to make room), so that peers without the pairing code never take the places of
// paired senders, of which at most `maxAdmitted` transfer at a time. Safe from any thread.
class ConnectionGate {
public:
    using Ticket = std::uint64_t;

    ConnectionGate(std::size_t maxAdmitted, std::size_t maxStrangers)
        : maxAdmitted_(maxAdmitted), maxStrangers_(maxStrangers) {}

    // Registers a new connection as a stranger; when that makes one too many, cancels the oldest.
    Ticket enter(const std::shared_ptr<tcp::Connection>& connection);
    // The stranger proved it holds the secret: true when it may transfer, false when every
    // place is taken (it is then still counted as a stranger until it leaves).
    bool admit(Ticket ticket);
    // The connection has ended, in whichever state.
    void leave(Ticket ticket);

    std::size_t admitted() const;
    std::size_t strangers() const;

private:
    mutable std::mutex mutex_;
    const std::size_t maxAdmitted_;
    const std::size_t maxStrangers_;
    Ticket next_ = 0;
    // By ticket, so the first is the oldest.
    std::map<Ticket, std::weak_ptr<tcp::Connection>> strangers_;
    std::set<Ticket> admitted_;
};

}  // namespace zephlora::Transfer
