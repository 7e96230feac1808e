/*
 * Pins how backend kinds and identifiers are named, compared and written as JSON. A kind travels
 * as a bare string and accepts values outside the known list, while an identifier travels as an
 * object and rejects other shapes.
 */
#include "BackendID.h"
#include "BackendKind.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace nemba;

TEST(BackendKind, DisplayNames)
{
    // Known raw values match by exact case: "openclaw" gives "OpenClaw", but "OPENCLAW" misses and
    // is capitalised word by word into "Openclaw". Repeated spaces survive that step.
    const std::pair<const char *, const char *> cases[] = {
        {"hermes", "Hermes"}, {"nemba", "Nemba"},       {"openclaw", "OpenClaw"}, {"responses", "Responses"},
        {"omp", "OMP"},       {"Hermes", "Hermes"},     {"my agent", "My Agent"}, {"OPENCLAW", "Openclaw"},
        {"", ""},             {"two  spaces", "Two  Spaces"},
    };
    for (const auto &[raw, name] : cases)
        EXPECT_EQ(BackendKind{QString::fromUtf8(raw)}.displayName(), QString::fromUtf8(name)) << raw;
}

TEST(BackendKind, KnownKindsAndDefaultStrengths)
{
    QStringList raws;
    for (const auto &kind : BackendKind::known())
        raws << kind.rawValue;
    // The list comparison also fixes the order of the known kinds.
    EXPECT_EQ(raws, (QStringList{"nemba", "hermes", "openclaw", "responses", "omp"}));
    EXPECT_TRUE(BackendKind::hermes().defaultStrengths()->startsWith(QStringLiteral("Long-running coding")));
    EXPECT_TRUE(BackendKind::omp().defaultStrengths()->startsWith(QStringLiteral("Coding and terminal tasks")));
    EXPECT_EQ(BackendKind::nemba().defaultStrengths(), std::nullopt);
}

TEST(BackendKind, UnknownKindRoundTripsAsABareString)
{
    const auto kind = decodeJson<BackendKind>("\"gizmo bot\"");
    EXPECT_EQ(kind.rawValue, QStringLiteral("gizmo bot"));
    EXPECT_EQ(encodeJson(kind), QByteArray("\"gizmo bot\""));
    EXPECT_EQ(kind.displayName(), QStringLiteral("Gizmo Bot"));
}

TEST(BackendID, CodesAsARawValueObject)
{
    const BackendID id{QStringLiteral("managed.local.hermes")};
    EXPECT_EQ(encodeJson(id), QByteArray(R"({"rawValue":"managed.local.hermes"})"));
    // Extra keys are ignored, but the bare string a kind would accept, a missing rawValue and a
    // number in its place each throw.
    EXPECT_EQ(decodeJson<BackendID>(R"({"rawValue":"x","other":1})"), BackendID{QStringLiteral("x")});
    EXPECT_THROW((void)decodeJson<BackendID>("\"x\""), DecodingError);
    EXPECT_THROW((void)decodeJson<BackendID>("{}"), DecodingError);
    EXPECT_THROW((void)decodeJson<BackendID>(R"({"rawValue":1})"), DecodingError);
}

TEST(BackendChange, SameBotCollapsesInASet)
{
    // Three changes go in and two remain, which needs equality and qHash to agree on the
    // identifier.
    const QSet<BackendChange> changes{BackendChange{BackendID{QStringLiteral("a")}}, BackendChange{BackendID{QStringLiteral("a")}},
                                      BackendChange{BackendID{QStringLiteral("b")}}};
    EXPECT_EQ(changes.size(), 2);
}
