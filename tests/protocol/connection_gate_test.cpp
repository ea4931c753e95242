/*
 * Tests ConnectionGate, which tracks connections from enter until leave through Tickets. It holds
 * at most a set number of admitted connections and a bound on strangers, the connections entered
 * but not admitted. When a new stranger would exceed that bound, the oldest stranger's connection
 * is cancelled and dropped from the count, while admitted ones are never pushed out. admit refuses
 * once the admitted bound is reached, and leave frees a place.
 */
#include "protocol/connection_gate.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "protocol/wire_peer.h"

namespace zephlora::Transfer {
namespace {

struct Connections {
    std::vector<wire::Pair> pairs;
    // The pairs stay in the vector so both ends live for the whole test; the gate gets only the
    // shared connection.
    std::shared_ptr<tcp::Connection> add() {
        pairs.push_back(wire::socketPair());
        return pairs.back().connection;
    }
    bool cancelled(std::size_t i) const { return pairs[i].connection->isCancelled(); }
};

TEST(ConnectionGate, StrangersBeyondTheBoundPushOutTheOldest) {
    // At most 4 admitted connections and 3 strangers.
    ConnectionGate gate(4, 3);
    Connections connections;
    std::vector<ConnectionGate::Ticket> tickets;
    for (int i = 0; i < 3; ++i)
        tickets.push_back(gate.enter(connections.add()));
    EXPECT_EQ(gate.strangers(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_FALSE(connections.cancelled(i)) << i;

    // A fourth stranger exceeds 3, so the oldest, number 0, is cancelled and the count stays at 3.
    tickets.push_back(gate.enter(connections.add()));
    EXPECT_TRUE(connections.cancelled(0));
    EXPECT_FALSE(connections.cancelled(1));
    EXPECT_EQ(gate.strangers(), 3u);

    // An admitted connection no longer counts as a stranger, and is never pushed out.
    EXPECT_TRUE(gate.admit(tickets[1]));
    // Admitting 1 left strangers 2 and 3; entry 4 fills the bound again, and entry 5 pushes out 2,
    // the oldest stranger, while 3 stays.
    tickets.push_back(gate.enter(connections.add()));
    tickets.push_back(gate.enter(connections.add()));
    EXPECT_FALSE(connections.cancelled(1));
    EXPECT_TRUE(connections.cancelled(2));
    EXPECT_FALSE(connections.cancelled(3));
    EXPECT_EQ(gate.admitted(), 1u);
    EXPECT_EQ(gate.strangers(), 3u);

    // The pushed-out one leaving later changes nothing.
    gate.leave(tickets[0]);
    EXPECT_EQ(gate.strangers(), 3u);
}

TEST(ConnectionGate, AFifthAdmissionIsRefusedUntilOneLeaves) {
    // A stranger bound of 32 means no stranger is pushed out here, so only the admitted bound of 4
    // is tested.
    ConnectionGate gate(4, 32);
    Connections connections;
    std::vector<ConnectionGate::Ticket> tickets;
    for (int i = 0; i < 5; ++i)
        tickets.push_back(gate.enter(connections.add()));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(gate.admit(tickets[i])) << i;
    EXPECT_FALSE(gate.admit(tickets[4]));
    EXPECT_EQ(gate.admitted(), 4u);
    EXPECT_EQ(gate.strangers(), 1u);

    // Leaving frees one admitted place, which ticket 4 then takes, moving it out of the strangers.
    gate.leave(tickets[2]);
    EXPECT_EQ(gate.admitted(), 3u);
    EXPECT_TRUE(gate.admit(tickets[4]));
    EXPECT_EQ(gate.strangers(), 0u);
    for (std::size_t i = 0; i < connections.pairs.size(); ++i)
        EXPECT_FALSE(connections.cancelled(i)) << "the gate only cancels strangers it drops";
}

}  // namespace
}  // namespace zephlora::Transfer
