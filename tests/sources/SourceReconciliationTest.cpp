/*
 * Checks how a freshly found list of network source names is merged with the inputs already
 * listed, and how a full name is shortened for display. Later polls feed an earlier result's
 * sources back in as the current list, so the tests follow an input from poll to poll by comparing
 * pointers, not just keys. A serial number from a counter shared by all runs of one helper tells a
 * reused input from a newly made one.
 */
#include "sources/SourceReconciliation.h"

#include <gtest/gtest.h>

using namespace kalmo;

TEST(SourceReconciliation, DisplayNameIsTheTextInsideTheOutermostParentheses) {
    struct Case {
        const char* full;
        const char* shown;
    };
    // The text runs from the first opening to the last closing parenthesis, so "(Cam (A))" gives
    // "Cam (A)". Where no such pair exists, as in "A) B (C", the whole name stays, while "HOST ()"
    // has a pair and gives an empty name.
    const Case cases[] = {
        {"STUDIO-PC (Camera 1)", "Camera 1"},
        {"STUDIO-PC (Cam (A))", "Cam (A)"},
        {"STUDIO-PC (Camera 2)", "Camera 2"},
        {"No parentheses", "No parentheses"},
        {"A) B (C", "A) B (C"},
        {"HOST ()", ""},
        {"Only (open", "Only (open"},
        {"Only close)", "Only close)"},
        {"", ""},
        {"HÔTE (Caméra ü)", "Caméra ü"},
    };
    for (const auto& c : cases) EXPECT_EQ(networkSourceDisplayName(c.full), c.shown) << c.full;
}

namespace {
struct FakeInput {
    std::string key;
    std::string name;
    int serial;
};

struct Poll {
    // Carries on from run to run, so serials are unique within one Poll; the first input made gets
    // 1.
    int made = 0;
    SourceReconciliation<FakeInput> run(const std::vector<std::shared_ptr<FakeInput>>& current,
                                        const std::vector<std::string>& found) {
        return reconcileSources<FakeInput>(
            current, found, [](const FakeInput& i) { return i.key; },
            [this](const std::string& full) {
                return std::make_shared<FakeInput>(FakeInput{full, networkSourceDisplayName(full), ++made});
            });
    }
};

std::vector<std::string> keys(const std::vector<std::shared_ptr<FakeInput>>& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i->key);
    return out;
}
} // namespace

TEST(SourceReconciliation, KeepsFoundInputsMakesNewOnesAndReportsTheVanished) {
    Poll poll;
    auto first = poll.run({}, {"H (A)", "H (B)", "H (C)"});
    ASSERT_EQ(keys(first.sources), (std::vector<std::string>{"H (A)", "H (B)", "H (C)"}));
    EXPECT_EQ(first.sources[1]->name, "B");
    EXPECT_EQ(first.added.size(), 3u);
    EXPECT_TRUE(first.vanished.empty());

    auto second = poll.run(first.sources, {"H (C)", "H (D)", "H (A)"});
    EXPECT_EQ(keys(second.sources), (std::vector<std::string>{"H (C)", "H (D)", "H (A)"})) << "the finder's order";
    EXPECT_EQ(second.sources[0], first.sources[2]) << "a source still found keeps its input";
    EXPECT_EQ(second.sources[2], first.sources[0]);
    EXPECT_EQ(keys(second.added), std::vector<std::string>{"H (D)"});
    EXPECT_EQ(keys(second.vanished), std::vector<std::string>{"H (B)"});

    auto back = poll.run(second.sources, {"H (C)", "H (D)", "H (A)", "H (B)"});
    EXPECT_NE(back.sources[3], first.sources[1]) << "a source that comes back is a new input";
    // The first poll made serials 1 to 3 and "H (D)" took 4, so the returning "H (B)" is the
    // fifth.
    EXPECT_EQ(back.sources[3]->serial, 5);

    auto empty = poll.run(back.sources, {});
    EXPECT_TRUE(empty.sources.empty());
    EXPECT_EQ(keys(empty.vanished), (std::vector<std::string>{"H (C)", "H (D)", "H (A)", "H (B)"}));
}

TEST(SourceReconciliation, ANameFoundTwiceOrEmptyNeverGivesTwoInputsWithOneKey) {
    Poll poll;
    auto listed = poll.run({}, {"H (A)"});
    // "H (A)" keeps its input, the empty name is dropped and "H (N)" is made once for its two
    // mentions, so the counter goes from 1 to 2.
    auto again = poll.run(listed.sources, {"H (A)", "", "H (A)", "H (N)", "H (N)"});
    EXPECT_EQ(keys(again.sources), (std::vector<std::string>{"H (A)", "H (N)"}));
    EXPECT_EQ(again.sources[0], listed.sources[0]);
    EXPECT_EQ(again.added.size(), 1u);
    EXPECT_TRUE(again.vanished.empty());
    EXPECT_EQ(poll.made, 2);
}
