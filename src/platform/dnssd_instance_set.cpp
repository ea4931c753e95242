/*
 * Keeps one entry per instance name, ignoring ASCII case, and records each (interface, protocol)
 * pair it was seen on. An entry goes away only when its last pair is removed. add, remove and
 * clear report whether the visible list changed.
 */
#include "platform/dnssd_instance_set.h"

#include <algorithm>

namespace zephlora::dnssd::detail {

namespace {

// Lowers only ASCII A–Z, so "Printer" and "PRINTER" share a key; all other bytes are kept as they
// are.
std::string folded(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace

bool InstanceSet::add(const Instance& instance, int interface, int protocol) {
    auto [it, inserted] = entries_.try_emplace(folded(instance.name));
    if (inserted) {
        it->second.instance = instance;
        // Spelling and order are set on the first insertion only, so later spellings keep the
        // first one's text and position.
        it->second.order = nextOrder_++;
    }
    it->second.seenOn.emplace(interface, protocol);
    return inserted;
}

bool InstanceSet::remove(const Instance& instance, int interface, int protocol) {
    auto it = entries_.find(folded(instance.name));
    if (it == entries_.end()) {
        return false;
    }
    it->second.seenOn.erase({interface, protocol});
    // An instance seen on (2,0) and (2,1) stays after removing (2,0).
    if (!it->second.seenOn.empty()) {
        return false;
    }
    entries_.erase(it);
    return true;
}

bool InstanceSet::clear() {
    bool hadAny = !entries_.empty();
    entries_.clear();
    return hadAny;
}

std::vector<Instance> InstanceSet::instances() const {
    std::vector<const Entry*> ordered;
    ordered.reserve(entries_.size());
    for (const auto& [key, entry] : entries_) {
        ordered.push_back(&entry);
    }
    // The map iterates by folded name; sorting by order gives first-seen order.
    std::sort(ordered.begin(), ordered.end(),
              [](const Entry* a, const Entry* b) { return a->order < b->order; });
    std::vector<Instance> out;
    out.reserve(ordered.size());
    for (const Entry* entry : ordered) {
        out.push_back(entry->instance);
    }
    return out;
}

}  // namespace zephlora::dnssd::detail
