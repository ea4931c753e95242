#pragma once

// Private to platform/dnssd: folds a browser's per-interface, per-protocol events into one
// entry per instance name.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dnssd.h"

namespace zephlora::dnssd::detail {

class InstanceSet {
public:
    // Each returns whether the list of instances changed.
    bool add(const Instance& instance, int interface, int protocol);
    bool remove(const Instance& instance, int interface, int protocol);
    bool clear();

    // One entry per name (DNS names ignore ASCII case), in the order first seen, spelled as
    // first seen.
    std::vector<Instance> instances() const;

private:
    struct Entry {
        Instance instance;
        std::set<std::pair<int, int>> seenOn;  // (interface, protocol)
        unsigned long order = 0;
    };
    std::map<std::string, Entry> entries_;  // by folded name
    unsigned long nextOrder_ = 0;
};

}  // namespace zephlora::dnssd::detail
