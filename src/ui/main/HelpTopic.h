#pragma once

#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>
#include <vector>

namespace kalmo {

// One block of a help page: an optional heading over paragraphs and bullets. A bullet
// line starts with "• "; **bold**, *italic* and `code` are written in Markdown.
struct HelpSection {
    QUuid id;
    std::optional<QString> heading;
    QStringList lines;
    bool operator==(const HelpSection&) const = default;
};

// One page of the help window with its sidebar title and symbol.
struct HelpTopic {
    QString id;
    QString title;
    QString icon;
    std::vector<HelpSection> sections;
    bool operator==(const HelpTopic&) const = default;

    // The fifteen topics in sidebar order, built once. The overview's last section is
    // the line "Version " followed by `versionLine`, as read on first use.
    static const std::vector<HelpTopic>& all();
    // The topic with this id, null for none.
    static const HelpTopic* find(const QString& id);
};

} // namespace kalmo
