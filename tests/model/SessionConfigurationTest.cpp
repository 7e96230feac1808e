/*
 * Pins down how configured values, override changes and the session records built from them
 * behave. A configured value pairs a setting with its provenance, while an override change either
 * sets it or goes back to inheriting. The tests follow both through JSON, merging into stored
 * data, matching a change against a reported value, and filtering a change by capabilities. Many
 * are table driven, and decoding failures go through expectFailures. The last tests cover
 * equality, hashing and reading an origin from text.
 */
#include "BackendSession.h"
#include "BackendSessionConfigurationChange.h"

#include "DecodingFailure.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace nemba;
using nemba::test::FailureCase;

namespace {

using Value = BackendConfiguredValue;
using Change = BackendOverrideChange;

const QString A = QStringLiteral("model-a");
const QString B = QStringLiteral("model-b");

} // namespace

TEST(ConfiguredValue, JsonRoundTrips)
{
    // Encoding is compared byte for byte, so the texts have no spaces and their keys stand in
    // alphabetical order. An inherited value without an effective value leaves that key out, while
    // a known empty text is still written as an empty value.
    const std::pair<Value, QByteArray> cases[] = {
        {Value::unknown(), R"({"provenance":"unknown"})"},
        {Value::inherited(), R"({"provenance":"inherited"})"},
        {Value::inherited(A), R"({"effective_value":"model-a","provenance":"inherited"})"},
        {Value::overridden(A), R"({"provenance":"overridden","value":"model-a"})"},
        {Value::known(QString()), R"({"provenance":"known","value":""})"},
    };
    for (const auto &[value, json] : cases) {
        EXPECT_EQ(encodeJson(value), json);
        EXPECT_EQ(decodeJson<Value>(json), value) << json.toStdString();
    }
}

TEST(ConfiguredValue, ReadsOnlyTheKeysItsProvenanceUses)
{
    // Keys the provenance has no use for are not even type checked: the number under unknown and
    // the array under overridden would otherwise fail. A null effective_value reads like an absent
    // one, because an inherited value may lack it.
    const std::pair<QByteArray, Value> cases[] = {
        {R"({"provenance":"unknown","value":"x","effective_value":1})", Value::unknown()},
        {R"({"provenance":"inherited","effective_value":null,"value":"x"})", Value::inherited()},
        {R"({"provenance":"overridden","value":"model-a","effective_value":[]})", Value::overridden(A)},
        {R"({"provenance":"known","value":"model-a","extra":{}})", Value::known(A)},
    };
    for (const auto &[json, value] : cases)
        EXPECT_EQ(decodeJson<Value>(json), value) << json.toStdString();
    // What is dropped on reading is not written back.
    EXPECT_EQ(encodeJson(decodeJson<Value>(cases[0].first)), QByteArray(R"({"provenance":"unknown"})"));
}

TEST(ConfiguredValue, BadObjectsFail)
{
    using K = DecodingError::Kind;
    // Each row gives the input, the error kind and the path of the key at fault. "Known" is a
    // string of the right type but matches no provenance, as case counts, so it is corrupted data
    // and not a type mismatch. Unlike effective_value, the value of overridden and known is
    // required. The last row is no object at all, so its path is empty.
    const FailureCase cases[] = {
        {R"({})", K::keyNotFound, "provenance"},
        {R"({"provenance":null})", K::valueNotFound, "provenance"},
        {R"({"provenance":"Known","value":"a"})", K::dataCorrupted, "provenance"},
        {R"({"provenance":1})", K::typeMismatch, "provenance"},
        {R"({"provenance":"overridden"})", K::keyNotFound, "value"},
        {R"({"provenance":"known","value":null})", K::valueNotFound, "value"},
        {R"({"provenance":"known","value":7})", K::typeMismatch, "value"},
        {R"({"provenance":"inherited","effective_value":7})", K::typeMismatch, "effective_value"},
        {R"("known")", K::typeMismatch, ""},
    };
    test::expectFailures<Value>(cases);
}

TEST(OverrideChange, Json)
{
    EXPECT_EQ(encodeJson(Change::set(A)), QByteArray(R"({"operation":"set","value":"model-a"})"));
    EXPECT_EQ(encodeJson(Change::inherit()), QByteArray(R"({"operation":"inherit"})"));
    EXPECT_EQ(decodeJson<Change>(R"({"operation":"set","value":"model-a"})"), Change::set(A));
    // A value next to inherit is ignored, so it neither fails nor shows up in the result.
    EXPECT_EQ(decodeJson<Change>(R"({"operation":"inherit","value":"model-a"})"), Change::inherit());

    using K = DecodingError::Kind;
    const FailureCase cases[] = {
        {R"({"value":"a"})", K::keyNotFound, "operation"},
        {R"({"operation":null})", K::valueNotFound, "operation"},
        {R"({"operation":"reset"})", K::dataCorrupted, "operation"},
        {R"({"operation":"set"})", K::keyNotFound, "value"},
        {R"({"operation":"set","value":null})", K::valueNotFound, "value"},
    };
    test::expectFailures<Change>(cases);
}

TEST(SessionConfiguration, Json)
{
    const BackendSessionConfiguration empty = decodeJson<BackendSessionConfiguration>("{}");
    EXPECT_EQ(empty, BackendSessionConfiguration::unknown());
    // Writing names both fields even when they are unknown, so {} does not come back as {} but as
    // two unknown objects.
    EXPECT_EQ(encodeJson(empty),
              QByteArray(R"({"model":{"provenance":"unknown"},"reasoning_effort":{"provenance":"unknown"}})"));

    const QByteArray full =
        R"({"model":{"provenance":"overridden","value":"model-a"},"reasoning_effort":{"effective_value":"high","provenance":"inherited"}})";
    const BackendSessionConfiguration read = decodeJson<BackendSessionConfiguration>(full);
    EXPECT_EQ(read, (BackendSessionConfiguration{Value::overridden(A), Value::inherited(QStringLiteral("high"))}));
    EXPECT_EQ(encodeJson(read), full);

    // The camel case key holds a known object without its required value, which would throw if it
    // were decoded. That it passes shows the key is skipped altogether.
    EXPECT_EQ(decodeJson<BackendSessionConfiguration>(R"({"model":null,"reasoningEffort":{"provenance":"known"}})"),
              BackendSessionConfiguration::unknown())
        << "null and unknown keys read as unknown";

    using K = DecodingError::Kind;
    // Only a whole field may be null or absent. Once an object is there it must be complete, so
    // {"model":{}} fails at model.provenance. Nested keys join the path with a dot.
    const FailureCase cases[] = {
        {R"({"model":{"provenance":"overridden"}})", K::keyNotFound, "model.value"},
        {R"({"reasoning_effort":{"provenance":"guessed","value":"x"}})", K::dataCorrupted,
         "reasoning_effort.provenance"},
        {R"({"reasoning_effort":"high"})", K::typeMismatch, "reasoning_effort"},
        {R"({"model":{}})", K::keyNotFound, "model.provenance"},
    };
    test::expectFailures<BackendSessionConfiguration>(cases);
}

TEST(SessionConfigurationChange, Json)
{
    const BackendSessionConfigurationChange empty = decodeJson<BackendSessionConfigurationChange>("{}");
    EXPECT_EQ(empty, BackendSessionConfigurationChange{});
    // An absent field is left out here, where the session configuration would write unknown. No
    // entry means no change to that field, which differs from an explicit inherit.
    EXPECT_EQ(encodeJson(empty), QByteArray("{}"));

    const BackendSessionConfigurationChange modelOnly{Change::set(A), std::nullopt};
    EXPECT_EQ(encodeJson(modelOnly), QByteArray(R"({"model":{"operation":"set","value":"model-a"}})"));
    const BackendSessionConfigurationChange both{Change::inherit(), Change::set(QStringLiteral("low"))};
    const QByteArray bothJson =
        R"({"model":{"operation":"inherit"},"reasoning_effort":{"operation":"set","value":"low"}})";
    EXPECT_EQ(encodeJson(both), bothJson);
    EXPECT_EQ(decodeJson<BackendSessionConfigurationChange>(bothJson), both);
    EXPECT_EQ(decodeJson<BackendSessionConfigurationChange>(R"({"model":null,"reasoning_effort":null})"), empty);

    using K = DecodingError::Kind;
    const FailureCase cases[] = {
        {R"({"model":{"operation":"set"}})", K::keyNotFound, "model.value"},
        {R"({"reasoning_effort":{}})", K::keyNotFound, "reasoning_effort.operation"},
        {R"({"reasoning_effort":{"operation":"Inherit"}})", K::dataCorrupted, "reasoning_effort.operation"},
    };
    test::expectFailures<BackendSessionConfigurationChange>(cases);
}

TEST(ConfiguredValue, Merging)
{
    struct Case
    {
        Value stored;
        Value incoming;
        Value expected;
    };
    // A known report gives the text but not its source, so when it equals the stored text the
    // stored provenance stays: overridden A with known A remains overridden A. When the text
    // differs the report wins, and known B replaces overridden A. An unknown report changes
    // nothing. An overridden or inherited report replaces what is stored, even if less is then
    // known: inherited A with a bare inherited loses A.
    const Case cases[] = {
        {Value::overridden(A), Value::known(A), Value::overridden(A)},
        {Value::overridden(A), Value::known(B), Value::known(B)},
        {Value::overridden(A), Value::unknown(), Value::overridden(A)},
        {Value::overridden(A), Value::inherited(), Value::inherited()},
        {Value::known(A), Value::overridden(B), Value::overridden(B)},
        {Value::known(A), Value::known(A), Value::known(A)},
        {Value::inherited(), Value::known(A), Value::known(A)},
        {Value::inherited(A), Value::known(A), Value::inherited(A)},
        {Value::inherited(A), Value::inherited(), Value::inherited()},
        {Value::unknown(), Value::known(A), Value::known(A)},
        {Value::unknown(), Value::unknown(), Value::unknown()},
        // Texts compare as canonically equivalent.
        {Value::overridden(QStringLiteral("caf\u00e9")), Value::known(QStringLiteral("cafe\u0301")),
         Value::overridden(QStringLiteral("caf\u00e9"))},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].stored.updatedWith(cases[i].incoming), cases[i].expected) << "case " << i;

    BackendSessionConfiguration stored{Value::overridden(A), Value::inherited(QStringLiteral("high"))};
    // merge changes the record in place and applies the rule to each field by itself. The unknown
    // model leaves overridden A alone, while the known "low" differs from the inherited "high" and
    // replaces it.
    stored.merge(BackendSessionConfiguration{Value::unknown(), Value::known(QStringLiteral("low"))});
    EXPECT_EQ(stored, (BackendSessionConfiguration{Value::overridden(A), Value::known(QStringLiteral("low"))}));
}

TEST(OverrideChange, Matches)
{
    struct Case
    {
        Change change;
        Value reported;
        bool matches;
    };
    // An inherit is confirmed by an inherited report, with or without an effective value. A set
    // needs an overridden report with the same text; known A does not confirm set A, as it does
    // not tell whether the text comes from an override.
    const Case cases[] = {
        {Change::inherit(), Value::inherited(), true},
        {Change::inherit(), Value::inherited(A), true},
        {Change::inherit(), Value::overridden(A), false},
        {Change::inherit(), Value::known(A), false},
        {Change::inherit(), Value::unknown(), false},
        {Change::set(A), Value::overridden(A), true},
        {Change::set(A), Value::overridden(B), false},
        {Change::set(A), Value::known(A), false},
        {Change::set(A), Value::inherited(A), false},
        {Change::set(A), Value::unknown(), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].change.matches(cases[i].reported), cases[i].matches) << "case " << i;
}

TEST(SessionConfigurationChange, Applicable)
{
    using App = BackendConfigurationApplication;
    using Caps = BackendSessionConfigurationCapabilities;
    using Field = BackendConfigurationFieldCapabilities;
    const std::optional<Change> low = Change::set(QStringLiteral("low"));
    struct Case
    {
        BackendSessionConfigurationChange change;
        Caps capabilities;
        App application;
        BackendSessionConfigurationChange expected;
    };
    // applicable keeps the fields whose capability names the asked application and clears the
    // others. The Caps{} rows show the defaults: the model goes by session mutation and the
    // reasoning effort by request parameter, so a change holding both is split between two calls.
    // In the first row both fields could be mutated, but inheriting is not supported, so only the
    // effort is left.
    const Case cases[] = {
        // inherit needs inheritance support; set does not.
        {{Change::inherit(), low}, Caps{Field{App::sessionMutation, false}, Field{App::sessionMutation, false}},
         App::sessionMutation, {std::nullopt, low}},
        {{Change::inherit(), low}, Caps{Field{App::sessionMutation, true}, Field{App::sessionMutation, true}},
         App::sessionMutation, {Change::inherit(), low}},
        // The other application, or no capability, drops the field alone.
        {{Change::set(A), low}, Caps{}, App::sessionMutation, {Change::set(A), std::nullopt}},
        {{Change::set(A), low}, Caps{}, App::requestParameter, {std::nullopt, low}},
        {{Change::set(A), low}, Caps{std::nullopt, Field{App::requestParameter, false}}, App::requestParameter,
         {std::nullopt, low}},
        {{std::nullopt, std::nullopt}, Caps{}, App::sessionMutation, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].change.applicable(cases[i].capabilities, cases[i].application), cases[i].expected)
            << "case " << i;
}

TEST(SessionConfigurationChange, MergeKeepsStoredFieldsTheIncomingLacks)
{
    const BackendSessionConfigurationChange stored{Change::set(A), Change::set(B)};
    struct Case
    {
        BackendSessionConfigurationChange stored;
        BackendSessionConfigurationChange incoming;
        BackendSessionConfigurationChange expected;
    };
    // A field present in the incoming change replaces the stored one, and inherit counts as
    // present: it overwrites set A instead of clearing the entry. An absent field keeps what was
    // stored, so changing one setting does not drop an earlier change to the other.
    const Case cases[] = {
        {stored, {Change::inherit(), std::nullopt}, {Change::inherit(), Change::set(B)}},
        {stored, {}, stored},
        {{}, {std::nullopt, Change::inherit()}, {std::nullopt, Change::inherit()}},
        {stored, {Change::set(B), Change::inherit()}, {Change::set(B), Change::inherit()}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        BackendSessionConfigurationChange merged = cases[i].stored;
        merged.merge(cases[i].incoming);
        EXPECT_EQ(merged, cases[i].expected) << "case " << i;
    }
}

TEST(ConfigurationRecords, EqualityAndHashingByCaseThenPayload)
{
    EXPECT_NE(Value::overridden(A), Value::known(A));
    EXPECT_NE(Value::inherited(), Value::inherited(A));
    EXPECT_NE(Value::inherited(), Value::unknown());
    // One text has a single accented letter, the other a plain e and a combining accent, so their
    // code units differ. They compare equal, and the hash has to agree or a hash set could hold
    // both.
    EXPECT_EQ(Value::known(QStringLiteral("caf\u00e9")), Value::known(QStringLiteral("cafe\u0301")));
    EXPECT_EQ(qHash(Value::known(QStringLiteral("caf\u00e9"))), qHash(Value::known(QStringLiteral("cafe\u0301"))));
    EXPECT_NE(Change::set(A), Change::set(B));
    EXPECT_NE(Change::set(A), Change::inherit());

    // The first two entries are equal and collapse, so four entries leave three. The last has the
    // same values as the first but in swapped fields, which must count as different.
    const QSet<BackendSessionConfiguration> configurations{
        {Value::overridden(A), Value::unknown()},
        {Value::overridden(A), Value::unknown()},
        {Value::known(A), Value::unknown()},
        {Value::unknown(), Value::overridden(A)},
    };
    EXPECT_EQ(configurations.size(), 3);
    const QSet<BackendSessionConfigurationChange> changes{
        {Change::set(A), std::nullopt}, {Change::set(A), std::nullopt}, {std::nullopt, Change::set(A)}, {}};
    EXPECT_EQ(changes.size(), 3);
}

TEST(BackendSession, ComparesAllFields)
{
    const BackendSession session{QStringLiteral("s1"),
                                 QStringLiteral("Title"),
                                 QDateTime::fromSecsSinceEpoch(1714564800, Qt::UTC),
                                 std::nullopt,
                                 BackendSessionOrigin::routine,
                                 QStringLiteral("r1"),
                                 true,
                                 Q_INT64_C(4),
                                 {Value::known(A), Value::unknown()}};
    BackendSession copy = session;
    EXPECT_EQ(copy, session);
    EXPECT_EQ(qHash(copy), qHash(session));
    copy.messageCount = 5;
    EXPECT_NE(copy, session);
    copy = session;
    copy.updatedAt = session.updatedAt->toOffsetFromUtc(7200);
    EXPECT_EQ(copy, session) << "the same instant in another zone";
    // The copy still carries the shifted time, which compares equal, so the unset flag alone makes
    // the difference.
    copy.isFinished = std::nullopt;
    EXPECT_NE(copy, session);
    copy = session;
    copy.configuration.model = Value::overridden(A);
    EXPECT_NE(copy, session);
}

TEST(BackendSessionOrigin, FromText)
{
    EXPECT_EQ(fromRaw<BackendSessionOrigin>(u"interactive"), BackendSessionOrigin::interactive);
    EXPECT_EQ(fromRaw<BackendSessionOrigin>(u"routine"), BackendSessionOrigin::routine);
    // Matching is exact: another letter case, an empty text and a trailing space each give no
    // origin rather than a fallback.
    for (const char16_t *text : {u"Routine", u"INTERACTIVE", u"", u"routine "})
        EXPECT_EQ(fromRaw<BackendSessionOrigin>(text), std::nullopt);
    EXPECT_EQ(rawValue(BackendSessionOrigin::routine), QStringLiteral("routine"));
    EXPECT_EQ(encodeJson(BackendSessionOrigin::interactive), QByteArray(R"("interactive")"));
    // The same text that yields nullopt from fromRaw is an error when it comes from JSON.
    EXPECT_THROW((void)decodeJson<BackendSessionOrigin>(R"("Routine")"), DecodingError);
}
