/*
 * Checks uuidText and uuidFromText on fixed ids: writing gives upper-case hyphenated text without
 * braces, and reading takes that one shape in either case, while the braced, padded, unhyphenated
 * and otherwise malformed samples give an empty optional.
 */
#include "core/UuidText.h"

#include <gtest/gtest.h>

using namespace kalmo;

TEST(UuidText, WritesUpperCaseCanonicalText) {
    const QUuid id = QUuid::fromString(QStringLiteral("{6f1c3b2a-0d4e-4f5a-9b8c-7d6e5f4a3b2c}"));
    EXPECT_EQ(uuidText(id), QStringLiteral("6F1C3B2A-0D4E-4F5A-9B8C-7D6E5F4A3B2C"));
}

TEST(UuidText, ReadsEitherCaseAndRefusesOtherShapes) {
    const QUuid id = QUuid::fromString(QStringLiteral("6f1c3b2a-0d4e-4f5a-9b8c-7d6e5f4a3b2c"));
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"6F1C3B2A-0D4E-4F5A-9B8C-7D6E5F4A3B2C", true},
        {"6f1c3b2a-0d4e-4f5a-9b8c-7d6e5f4a3b2c", true},
        {"6f1C3b2A-0d4E-4f5A-9b8C-7d6E5f4A3b2C", true},
        {"{6F1C3B2A-0D4E-4F5A-9B8C-7D6E5F4A3B2C}", false},
        {" 6F1C3B2A-0D4E-4F5A-9B8C-7D6E5F4A3B2C", false},
        {"6F1C3B2A0D4E4F5A9B8C7D6E5F4A3B2C", false},
        {"6F1C3B2A-0D4E-4F5A-9B8C-7D6E5F4A3B2G", false},
        {"6F1C3B2A-0D4E-4F5A-9B8C7-D6E5F4A3B2C", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto parsed = uuidFromText(QString::fromLatin1(c.text));
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        // A refused text leaves the optional empty, so it is dereferenced only where a value is
        // expected.
        if (c.ok) {
            EXPECT_EQ(*parsed, id) << c.text;
        }
    }
    // Zeros in the right shape are still valid text: the result holds a value equal to the null
    // QUuid, and an empty optional would compare unequal.
    EXPECT_EQ(uuidFromText(QStringLiteral("00000000-0000-0000-0000-000000000000")), QUuid());
}
