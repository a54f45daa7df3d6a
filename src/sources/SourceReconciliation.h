#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kalmo {

// The name shown for a network source: the text between the first "(" and the last ")"
// of its full name when both occur in that order ("STUDIO-PC (Camera 1)" gives
// "Camera 1"), else the whole full name.
std::string networkSourceDisplayName(const std::string& fullName);

// The outcome of matching one poll of a finder against the inputs listed so far.
template <class Input>
struct SourceReconciliation {
    // The new list, in the finder's order.
    std::vector<std::shared_ptr<Input>> sources;
    // Listed inputs whose source was not found again; the caller stops them.
    std::vector<std::shared_ptr<Input>> vanished;
    // Inputs made for names seen for the first time (also in `sources`).
    std::vector<std::shared_ptr<Input>> added;
};

// Goes through the found names in order: an input already listed under a name is kept
// (so it keeps its identity), a new name gets `make(fullName)`. Empty names are
// skipped, and a name found twice in one poll yields one input, so the list never holds
// two inputs with one key. `keyOf(input)` gives a listed input's full name.
template <class Input, class KeyOf, class Make>
SourceReconciliation<Input> reconcileSources(const std::vector<std::shared_ptr<Input>>& current,
                                             const std::vector<std::string>& found, KeyOf keyOf, Make make) {
    std::unordered_map<std::string, std::shared_ptr<Input>> index;
    std::vector<std::string> order;  // keeps the vanished in list order
    for (const auto& input : current) {
        if (!input) continue;
        if (index.emplace(keyOf(*input), input).second) order.push_back(keyOf(*input));
    }
    SourceReconciliation<Input> result;
    std::unordered_set<std::string> taken;
    for (const auto& name : found) {
        if (name.empty() || !taken.insert(name).second) continue;
        if (auto it = index.find(name); it != index.end()) {
            result.sources.push_back(it->second);
            index.erase(it);
        } else if (auto made = make(name)) {
            result.sources.push_back(made);
            result.added.push_back(made);
        }
    }
    for (const auto& key : order)
        if (auto it = index.find(key); it != index.end()) result.vanished.push_back(it->second);
    return result;
}

} // namespace kalmo
