/*
 * Checks the tile list of a multiviewer at two levels: first the free functions that resize,
 * reorder and fill tiles on a plain config, then the editor widget bound to a mixer. Edits made
 * through the widget's pickers and buttons pass through the write half of the binding into the
 * layout of output 2, which is then read back both as stored letters and as shown rows. Row
 * arguments are zero-based, while the numbers on screen start at 1.
 */
#include "OutputsTestSupport.h"
#include "ui/outputs/MultiviewerEditor.h"
#include "ui/outputs/MultiviewerTiles.h"

#include <QComboBox>
#include <QLabel>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kalmo;
using namespace kalmo::test;

namespace {

// Tiles written as letters, "." for an empty tile: "AB.." is A, B and two empty tiles.
MultiviewerConfig tiles(const QString& letters, std::int64_t count = -1) {
    // The map is static so that a letter keeps its id across calls. Configs built separately can
    // then be compared whole: the A in tiles("AB..") equals the A in tiles("AB.A"). A local map
    // would give A a new random id per call and break the comparisons.
    static std::map<QChar, QUuid> ids;
    MultiviewerConfig c;
    c.tileInputIDs.clear();
    for (const QChar ch : letters) {
        if (ch == '.') {
            c.tileInputIDs.push_back(std::nullopt);
            continue;
        }
        if (!ids.count(ch)) ids[ch] = QUuid::createUuid();
        c.tileInputIDs.push_back(ids[ch]);
    }
    // A negative count means "as long as the list". An explicit one, as in tiles("ABCDEF", 4),
    // builds a layout whose count and list disagree.
    c.tileCount = count < 0 ? letters.size() : count;
    return c;
}

} // namespace

TEST(MultiviewerTiles, EditsChangeOnlyExistingRows) {
    enum class Op { count, up, down, set, clear };
    struct Case {
        const char* name;
        QString before;
        Op op;
        // The new number of tiles for Op::count, otherwise the zero-based row to act on. It is
        // signed so that rows before the start can be tried.
        std::int64_t arg;
        bool changed;
        MultiviewerConfig after;
    };
    const Case cases[] = {
        {"grow keeps tiles, adds empties", "ABCD", Op::count, 12, true, tiles("ABCD........")},
        {"shrink drops the trailing tiles", "ABCD....EFGH", Op::count, 8, true, tiles("ABCD....")},
        {"same count", "AB..", Op::count, 4, true, tiles("AB..")},
        {"move up swaps with the row before", "ABC.", Op::up, 2, true, tiles("ACB.")},
        {"move down swaps with the row after", "ABC.", Op::down, 0, true, tiles("BAC.")},
        {"first row cannot go up", "ABC.", Op::up, 0, false, tiles("ABC.")},
        {"last row cannot go down", "ABC.", Op::down, 3, false, tiles("ABC.")},
        {"up past the end", "ABC.", Op::up, 4, false, tiles("ABC.")},
        {"down from a negative row", "ABC.", Op::down, -1, false, tiles("ABC.")},
        {"set a tile", "AB..", Op::set, 3, true, tiles("AB.A")},
        {"empty a tile", "AB..", Op::clear, 1, true, tiles("A...")},
        {"set past the end", "AB..", Op::set, 4, false, tiles("AB..")},
        {"set before the start", "AB..", Op::set, -1, false, tiles("AB..")},
    };
    for (const Case& c : cases) {
        MultiviewerConfig config = tiles(c.before);
        // withTileCount returns a config and no flag, so its cases keep this initial true, even
        // "same count", where the result equals the input.
        bool changed = true;
        switch (c.op) {
        case Op::count: config = withTileCount(config, c.arg); break;
        case Op::up: changed = moveTileUp(config, c.arg); break;
        case Op::down: changed = moveTileDown(config, c.arg); break;
        // tiles("A") yields the same id as the A in c.before, so setting row 3 of "AB.." gives
        // "AB.A".
        case Op::set: changed = setTileInput(config, c.arg, tiles("A").tileInputIDs[0]); break;
        case Op::clear: changed = setTileInput(config, c.arg, std::nullopt); break;
        }
        EXPECT_EQ(changed, c.changed) << c.name;
        EXPECT_EQ(config, c.after) << c.name;
        // Every case starts with count and list in step, so they must still agree afterwards,
        // whether the edit was accepted or refused.
        EXPECT_EQ(config.tileCount, static_cast<std::int64_t>(config.tileInputIDs.size())) << c.name;
    }
}

TEST(MultiviewerTiles, ALayoutWhoseCountDisagreesWithItsListResizesFromTheList) {
    // Six entries under a count of 4: rows 4 and 5 lie past the count but exist in the list.
    const MultiviewerConfig odd = tiles("ABCDEF", 4);
    EXPECT_EQ(tileInput(odd, 5), tiles("F").tileInputIDs[0]) << "rows follow the stored list";
    EXPECT_FALSE(tileInput(odd, 6));
    // Row 4 can move because row 5 follows it in the list. A limit taken from the count would
    // refuse it.
    EXPECT_TRUE(canMoveTileDown(odd, 4));
    EXPECT_FALSE(canMoveTileDown(odd, 5));
    EXPECT_EQ(withTileCount(odd, 8), tiles("ABCDEF..")) << "grows from 6, not from 4";
    // The count is 4 already, yet E and F must still go; treating an equal count as nothing to do
    // would leave six tiles.
    EXPECT_EQ(withTileCount(odd, 4), tiles("ABCD"));
    MultiviewerConfig moved = odd;
    ASSERT_TRUE(moveTileUp(moved, 5));
    EXPECT_EQ(moved.tileCount, 4) << "reordering leaves the count alone";
}

namespace {

// An editor bound to a layout held by the test, as the output card binds the mixer.
class MultiviewerEditorTest : public OutputsFixture {
protected:
    // Inputs are added before the editor is built, so its first menus can offer A, B and C. As a
    // member of the derived class, the editor is destroyed before the base class's mixer, which
    // both lambdas reach through this.
    MultiviewerEditorTest() {
        addPlainInputs(3);
        editor = std::make_unique<MultiviewerEditor>(
            *mixer, MultiviewerBinding{[this] { return mixer->multiviewerConfigForOutput(2); },
                                       [this](const MultiviewerConfig& c) {
                                           ++writes;
                                           // The setter takes the layouts of all outputs at once,
                                           // so the write starts from the current map and replaces
                                           // entry 2; a map holding that entry alone would drop
                                           // the others.
                                           auto all = mixer->multiviewerConfigs();
                                           all[2] = c;
                                           mixer->setMultiviewerConfigs(all);
                                       }});
    }
    // The rows as shown: "number:choice" per row, "^" / "v" for enabled move buttons.
    QStringList rows() const {
        QStringList out;
        for (int i = 0; i < editor->rowCount(); ++i)
            out << QStringLiteral("%1:%2%3%4")
                       .arg(editor->numberLabel(i)->text(), editor->tilePicker(i)->currentText(),
                            editor->upButton(i)->isEnabled() ? "^" : "", editor->downButton(i)->isEnabled() ? "v" : "");
        return out;
    }
    // The layout as the mixer holds it, in the letters tiles() takes. Next to rows() it tells a
    // lost write from a display that did not follow.
    QString stored() const {
        QString out;
        for (const auto& t : mixer->multiviewerConfigForOutput(2).tileInputIDs) out += t ? nameOf(*t) : ".";
        return out;
    }

    int writes = 0;
    std::unique_ptr<MultiviewerEditor> editor;
};

} // namespace

TEST_F(MultiviewerEditorTest, AFreshLayoutShowsFourEmptyTiles) {
    EXPECT_EQ(editor->countPicker()->currentText(), "4");
    QStringList counts;
    for (int i = 0; i < editor->countPicker()->count(); ++i) counts << editor->countPicker()->itemText(i);
    EXPECT_EQ(counts, (QStringList{"4", "8", "12", "16"}));
    EXPECT_EQ(rows(), (QStringList{"1:Emptyv", "2:Empty^v", "3:Empty^v", "4:Empty^"}));
    QStringList offered;
    for (int i = 0; i < editor->tilePicker(0)->count(); ++i) offered << editor->tilePicker(0)->itemText(i);
    EXPECT_EQ(offered, (QStringList{"Empty", "A", "B", "C"})) << "inputs only, no buses";
    EXPECT_EQ(editor->upButton(1)->toolTip(), "Rearrange this tile's position in the grid");
    EXPECT_EQ(writes, 0) << "showing writes nothing";
}

TEST_F(MultiviewerEditorTest, EditsAreWrittenThroughAndShown) {
    // Index 0 of a tile picker is Empty, so the inputs start at 1.
    editor->tilePicker(1)->setCurrentIndex(1);  // A
    editor->tilePicker(2)->setCurrentIndex(3);  // C
    EXPECT_EQ(stored(), ".AC.");
    editor->upButton(2)->click();
    EXPECT_EQ(stored(), ".CA.");
    EXPECT_EQ(rows(), (QStringList{"1:Emptyv", "2:C^v", "3:A^v", "4:Empty^"})) << "numbers stay in place";
    // An empty tile moves like a filled one: row 0 swaps with the C below it.
    editor->downButton(0)->click();
    EXPECT_EQ(stored(), "C.A.");

    editor->countPicker()->setCurrentIndex(2);  // 12
    EXPECT_EQ(stored(), "C.A.........");
    EXPECT_EQ(mixer->multiviewerConfigForOutput(2).tileCount, 12);
    ASSERT_EQ(editor->rowCount(), 12);
    EXPECT_EQ(rows().last(), "12:Empty^");
    editor->tilePicker(10)->setCurrentIndex(2);  // B in row 11
    editor->countPicker()->setCurrentIndex(1);   // 8
    EXPECT_EQ(stored(), "C.A.....") << "shrinking drops row 11 and its input";
    EXPECT_EQ(editor->rowCount(), 8);

    editor->tilePicker(0)->setCurrentIndex(0);
    EXPECT_EQ(stored(), "..A.....") << "Empty clears the tile";
}

TEST_F(MultiviewerEditorTest, TheRowsFollowTheLayoutAndTheStrip) {
    MultiviewerConfig odd = tiles("......", 16);
    odd.tileInputIDs[5] = id("B");
    mixer->setMultiviewerConfigs({{2, odd}});
    EXPECT_EQ(editor->countPicker()->currentText(), "16") << "the picker shows the stored count";
    EXPECT_EQ(editor->rowCount(), 6) << "one row per stored entry";
    EXPECT_EQ(editor->tilePicker(5)->currentText(), "B");
    // Index 0 picks 4, so the six entries are cut to four and the B in row 6 goes with them.
    editor->countPicker()->setCurrentIndex(0);
    EXPECT_EQ(stored(), "....") << "resized from the list's real length";

    addPlain("D");
    // Empty, A, B and C were there before; D makes five and lands at index 4.
    EXPECT_EQ(editor->tilePicker(3)->count(), 5) << "a new input is offered at once";
    EXPECT_EQ(editor->tilePicker(3)->itemText(4), "D");
}
