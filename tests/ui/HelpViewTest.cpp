/*
 * Checks the help window's fixed content and the way its view presents it. The topic tests compare
 * HelpTopic::all() with a literal table, using the short string that outline() makes of a topic's
 * sections. The view tests build a HelpView, change its selection through the sidebar or by id,
 * and then look up the labels of the current page by object name. The view tests pick sidebar rows
 * by position, so they rest on the topic order that the table fixes.
 */
#include "ui/main/HelpTopic.h"
#include "ui/main/HelpView.h"
#include "ui/style/SymbolIcon.h"

#include <QLabel>
#include <QListWidget>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <set>

using namespace kalmo;

// gtest finds this overload by argument-dependent lookup, so it has to stand in the global
// namespace beside QString. Inside the unnamed namespace below it would not be found, and failures
// would print the string as raw contents.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {
// "heading:count" per section, "-" for a section without heading.
QString outline(const HelpTopic& topic) {
    // A topic with two lines under no heading and four under "Quick tour" gives "-:2 | Quick
    // tour:4". Line counts are compared but not the wording, so a reworded line passes and an
    // added or removed one fails.
    QStringList parts;
    for (const HelpSection& s : topic.sections)
        parts << QStringLiteral("%1:%2").arg(s.heading.value_or("-")).arg(s.lines.size());
    return parts.join(" | ");
}
} // namespace

TEST(HelpTopics, TableHasTheFifteenTopicsInOrderWithTheirSections) {
    const struct {
        const char* id;
        const char* title;
        const char* icon;
        const char* outline;
    } expected[] = {
        {"overview", "Overview", "rectangle.on.rectangle", "-:2 | Quick tour:4 | -:1"},
        {"inputs", "Input Strip", "square.grid.2x2", "Adding sources:5 | Tile controls:5 | Right-click a tile for:3"},
        {"dsk", "DSK 1 & 2", "square.stack.3d.up", "-:4"},
        {"scenes", "Scenes", "bookmark", "-:6"},
        {"outputs", "Outputs", "tv",
         "-:1 | Per output:4 | Canvas mode:1 | Frame rate:1 | 2 x 4K resolution (Outputs):1"},
        {"pip", "Picture-in-Picture", "pip", "-:2"},
        {"lowerthirds", "Lower Thirds", "rectangle.bottomthird.inset.filled", "-:3"},
        {"recording", "Recording", "record.circle", "-:5"},
        {"streaming", "Streaming (RTMP)", "dot.radiowaves.left.and.right", "-:3"},
        {"audio", "Audio", "speaker.wave.2", "Main output:1 | Headphones / Cue:1 | Per-input:1 | Sync Test:1"},
        {"midi", "MIDI Mapping", "pianokeys", "-:1 | Per input:3 | Console & Scenes:4 | Hardware profile:1"},
        {"ptz", "PTZ Cameras", "camera.aperture", "-:1 | Which camera is being steered:1 | Joystick / focus:1"},
        {"osc", "OSC Control", "dot.radiowaves.left.and.right",
         "-:3 | Switching:7 | PIP:3 | Recording & music:5 | Streaming & Lower Thirds:4 | Countdown timer:4 | "
         "PTZ focus:3 | Outbound feedback & tally:9 | Example:1"},
        {"companion", "Companion Module", "app.connected.to.app.below.fill", "-:2 | What it covers:5"},
        {"projects", "Save & Recall", "folder", "-:3 | File menu:3"},
    };
    const auto& all = HelpTopic::all();
    // This has to be an ASSERT: the loop below indexes expected by the size of all, and a longer
    // topic list would read past the table.
    ASSERT_EQ(all.size(), std::size(expected));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].id, expected[i].id);
        EXPECT_EQ(all[i].title, expected[i].title) << expected[i].id;
        EXPECT_EQ(all[i].icon, expected[i].icon) << expected[i].id;
        EXPECT_EQ(outline(all[i]), expected[i].outline) << expected[i].id;
    }
    // The addresses are compared, not the contents. find() hands out pointers into this same list,
    // as the next check shows with "pip" at index 5, so a list rebuilt per call would leave such
    // pointers dangling.
    EXPECT_EQ(&HelpTopic::all(), &all) << "built once";
    EXPECT_EQ(HelpTopic::find("pip"), &all[5]);
    EXPECT_EQ(HelpTopic::find("nothing"), nullptr);

    // Every section has its own id; bullets start with the bullet and a blank.
    std::set<QUuid> ids;
    for (const HelpTopic& t : all)
        for (const HelpSection& s : t.sections) {
            EXPECT_FALSE(s.id.isNull());
            ids.insert(s.id);
            for (const QString& line : s.lines) {
                if (line.startsWith(QChar(0x2022))) {
                    EXPECT_TRUE(line.startsWith("• ")) << line.toStdString();
                }
            }
        }
    // The set drops duplicates, so its size equals the sum of the section counts only if no id is
    // used twice, within a topic or across topics.
    std::size_t sections = 0;
    for (const HelpTopic& t : all) sections += t.sections.size();
    EXPECT_EQ(ids.size(), sections);
}

TEST(HelpTopics, VersionLineMarksMissingPartsAndEndsTheOverview) {
    // Each part is optional by itself: a missing one becomes "?" while the other is still shown.
    EXPECT_EQ(HelpView::versionLine(QString("2.1"), QString("57")), "2.1 (build 57)");
    EXPECT_EQ(HelpView::versionLine(std::nullopt, QString("57")), "? (build 57)");
    EXPECT_EQ(HelpView::versionLine(QString("2.1"), std::nullopt), "2.1 (build ?)");
    // The version stands in a section of its own, without a heading, as the last one of the first
    // topic. The view test below finds it as the last line label for that reason.
    const HelpSection& last = HelpTopic::all().front().sections.back();
    EXPECT_EQ(last.heading, std::nullopt);
    EXPECT_EQ(last.lines, QStringList{"Version " + HelpView::versionLine()});
}

TEST(HelpView, OpensOnTheOverviewAndShowsTheSelectedPage) {
    HelpView help;
    EXPECT_EQ(help.size(), QSize(HelpView::sheetWidth, HelpView::sheetHeight));
    EXPECT_EQ(help.selection(), "overview");
    EXPECT_EQ(help.sidebar()->count(), 15);
    EXPECT_EQ(help.sidebar()->currentRow(), 0);
    ASSERT_NE(help.page(), nullptr);
    auto lines = help.page()->findChildren<QLabel*>("helpLine");
    ASSERT_FALSE(lines.isEmpty());
    // findChildren lists the labels in the order they were added to the page, so back() is the
    // bottom line. The check for an empty list comes first because back() needs an element.
    EXPECT_EQ(lines.back()->text(), "Version " + HelpView::versionLine());

    // Picking a row shows its page; headings are shown exactly as written.
    help.sidebar()->setCurrentRow(9);
    EXPECT_EQ(help.selection(), "audio");
    EXPECT_EQ(help.page()->findChild<QLabel*>("helpTitle")->text(), "Audio");
    QStringList headings;
    for (QLabel* h : help.page()->findChildren<QLabel*>("helpHeading")) headings << h->text();
    EXPECT_EQ(headings, (QStringList{"Main output", "Headphones / Cue", "Per-input", "Sync Test"}));

    // An unknown selection leaves the page empty.
    help.select("nothing");
    // page() is null for an id that no topic has, so callers must test it before they search it
    // for labels.
    EXPECT_EQ(help.page(), nullptr);
}

TEST(HelpView, LinesRenderTheirMarkdownAndWrap) {
    HelpView help;
    // Index 1 is the second line of the overview's first section, which the topic table gives two
    // lines.
    QLabel* first = help.page()->findChildren<QLabel*>("helpLine").at(1);
    EXPECT_EQ(first->textFormat(), Qt::MarkdownText);
    EXPECT_TRUE(first->wordWrap());
    QTextDocument doc;
    doc.setMarkdown(first->text());
    // A QTextDocument parses the same Markdown as the label would, so leftover asterisks here mean
    // emphasis that was not closed properly and would be shown literally.
    EXPECT_FALSE(doc.toPlainText().contains("**"));
    EXPECT_TRUE(doc.toPlainText().contains("CUT"));
}

TEST(HelpView, TopicSymbolsAreDrawn) {
    // "tv" and "pianokeys" are drawn for other windows and join with them.
    for (const HelpTopic& topic : HelpTopic::all()) {
        if (topic.icon == "tv" || topic.icon == "pianokeys") continue;
        // Both checks are needed: the name must be known, and drawing it at 16 by 16 must give a
        // picture.
        EXPECT_TRUE(hasSymbol(topic.icon)) << topic.icon.toStdString();
        EXPECT_FALSE(symbolIcon(topic.icon).pixmap(16, 16).isNull()) << topic.icon.toStdString();
    }
}
