/*
 * Checks the stored form of a back end's configuration, its identifiers and equality, and the
 * description of a process to launch. Configurations are compared byte for byte with expected JSON
 * and read back, including an older layout whose computer and agent ids stand at the top level.
 * Failed reads must name the kind of error and the path to the key. The process target tests cover
 * how its environment is composed over a base one, and which differences count for equality and
 * hashing.
 */
#include "BackendConfiguration.h"
#include "BackendProcessTarget.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace nemba;

namespace {

// The keys stand in alphabetical order, also inside the nested objects, because the output is
// compared as bytes.
const QByteArray kManagedJson =
    R"({"id":{"rawValue":"managed.local.hermes"},"kind":"hermes","memoryKey":"hermes-memory","name":"Hermes",)"
    R"("strengths":"Research.","transport":{"agentID":"hermes","computerID":"local","kind":"managed"}})";

DecodingError configurationError(const QByteArray &json)
{
    try {
        (void)decodeJson<BackendConfiguration>(json);
    } catch (const DecodingError &error) {
        return error;
    }
    ADD_FAILURE() << "decoded: " << json.toStdString();
    // Reached only when decoding unexpectedly succeeded. The failure is already recorded, and this
    // filler with an empty path lets the caller finish its comparisons.
    return DecodingError(DecodingError::Kind::dataCorrupted, {}, {});
}

} // namespace

TEST(BackendConfiguration, WritesTheSixKeysAndReadsThemBack)
{
    // The kind "gizmo" shows that a kind is kept as plain text and survives the round trip without
    // being one of the named ones. Empty texts are written as "", unlike a missing label.
    const std::pair<BackendConfiguration, QByteArray> cases[] = {
        {BackendConfiguration::managed(localComputerID, QStringLiteral("hermes"), BackendKind::hermes(),
                                       QStringLiteral("Hermes"), QStringLiteral("hermes-memory"), QStringLiteral("Research.")),
         kManagedJson},
        {BackendConfiguration::direct(BackendID{QStringLiteral("direct.1")}, BackendKind::responses(), QStringLiteral("Api"),
                                      QStringLiteral("m"), QString(), QStringLiteral("example.com/v1"), QStringLiteral("Work")),
         R"({"id":{"rawValue":"direct.1"},"kind":"responses","memoryKey":"m","name":"Api","strengths":"",)"
         R"("transport":{"endpoint":"example.com/v1","kind":"direct","label":"Work"}})"},
        // No label: the key is left out, not written as null.
        {BackendConfiguration::direct(BackendID{QStringLiteral("direct.2")}, BackendKind{QStringLiteral("gizmo")}, QString(),
                                      QString(), QString(), QString()),
         R"({"id":{"rawValue":"direct.2"},"kind":"gizmo","memoryKey":"","name":"","strengths":"",)"
         R"("transport":{"endpoint":"","kind":"direct"}})"},
    };
    for (const auto &[configuration, json] : cases) {
        // Both directions are checked against the same text, so a key renamed in the writer and
        // the reader alike would still be noticed.
        EXPECT_EQ(encodeJson(configuration), json);
        EXPECT_EQ(decodeJson<BackendConfiguration>(json), configuration) << json.toStdString();
    }
}

TEST(BackendConfiguration, LocationComesFromTransportOrElseFromTheLegacyIDs)
{
    // The five keys that do not concern the location; each case adds its own location keys to
    // them.
    const QByteArray common = R"("id":{"rawValue":"b"},"kind":"omp","name":"N","memoryKey":"k","strengths":"s")";
    struct Case
    {
        QByteArray extra;
        BackendLocation expected;
    };
    // A null transport counts as absent, so the legacy ids are used. A transport that is present
    // wins over them, and a null label reads as no label.
    const Case cases[] = {
        {R"("computerID":"mac-2","agentID":"omp")", BackendLocation::managed(QStringLiteral("mac-2"), QStringLiteral("omp"))},
        {R"("transport":null,"computerID":"mac-2","agentID":"omp")",
         BackendLocation::managed(QStringLiteral("mac-2"), QStringLiteral("omp"))},
        {R"("transport":{"kind":"direct","endpoint":"https://x","label":null},"computerID":"mac-2","agentID":"omp")",
         BackendLocation::direct(QStringLiteral("https://x"))},
        // Keys a case does not use are ignored.
        {R"("transport":{"kind":"managed","computerID":"c","agentID":"a","endpoint":"e","label":"l","more":1})",
         BackendLocation::managed(QStringLiteral("c"), QStringLiteral("a"))},
    };
    for (const auto &c : cases) {
        const QByteArray json = "{" + common + "," + c.extra + "}";
        const auto configuration = decodeJson<BackendConfiguration>(json);
        EXPECT_EQ(configuration.location, c.expected) << json.toStdString();
        // Written back only in the current form.
        const QJsonObject written = configuration.toJson();
        // QJsonObject lists its keys sorted, so this also proves that computerID and agentID are
        // gone from the top level.
        EXPECT_EQ(written.keys(), (QStringList{"id", "kind", "memoryKey", "name", "strengths", "transport"}));
        EXPECT_EQ(decodeJson<BackendConfiguration>(serializeJson(written)), configuration);
    }
}

TEST(BackendConfiguration, ReadingFailuresCarryKindAndPath)
{
    using K = DecodingError::Kind;
    const QByteArray common = R"("id":{"rawValue":"b"},"kind":"omp","name":"N","memoryKey":"k","strengths":"s")";
    // The text expected when there is neither a transport nor a complete pair of legacy ids; one
    // id alone, or a null one, is not enough.
    const QString noLocation = QStringLiteral("Configuration has neither a transport nor a managed computer/agent id.");
    struct Case
    {
        QByteArray json;
        K kind;
        const char *path;
    };
    // A missing key, a null value and a wrong type are told apart: no memoryKey gives keyNotFound,
    // a null name valueNotFound, and an id given as plain text typeMismatch. A legacy id of the
    // wrong type is an error too, not treated as absent. In the last case id, memoryKey and
    // strengths are all missing, and id is reported because it is read first.
    const Case cases[] = {
        {"{" + common + R"(,"computerID":"mac-2"})", K::dataCorrupted, "transport"},
        {"{" + common + R"(,"computerID":"mac-2","agentID":null})", K::dataCorrupted, "transport"},
        {"{" + common + R"(,"agentID":"omp"})", K::dataCorrupted, "transport"},
        {"{" + common + "}", K::dataCorrupted, "transport"},
        // A malformed transport fails even when the legacy ids would do.
        {"{" + common + R"(,"transport":{"kind":"managed","computerID":"c"},"computerID":"c","agentID":"a"})",
         K::keyNotFound, "transport.agentID"},
        {"{" + common + R"(,"transport":{"kind":"remote","computerID":"c","agentID":"a"}})", K::dataCorrupted,
         "transport.kind"},
        {"{" + common + R"(,"transport":{"kind":"direct"}})", K::keyNotFound, "transport.endpoint"},
        {"{" + common + R"(,"transport":{"kind":"direct","endpoint":"e","label":7}})", K::typeMismatch, "transport.label"},
        {"{" + common + R"(,"transport":"local"})", K::typeMismatch, "transport"},
        {"{" + common + R"(,"computerID":5,"agentID":"a"})", K::typeMismatch, "computerID"},
        {R"({"id":{"rawValue":"b"},"kind":"omp","name":"N","strengths":"s","computerID":"c","agentID":"a"})",
         K::keyNotFound, "memoryKey"},
        {R"({"id":{"rawValue":"b"},"kind":"omp","name":null,"memoryKey":"k","strengths":"s","computerID":"c","agentID":"a"})",
         K::valueNotFound, "name"},
        {R"({"id":"b","kind":"omp","name":"N","memoryKey":"k","strengths":"s","computerID":"c","agentID":"a"})",
         K::typeMismatch, "id"},
        // The first failure in reading order is the one reported.
        {R"({"kind":"omp","name":"N"})", K::keyNotFound, "id"},
    };
    for (const auto &c : cases) {
        const DecodingError error = configurationError(c.json);
        EXPECT_EQ(error.kind(), c.kind) << c.json.toStdString();
        EXPECT_EQ(error.pathText(), QString::fromUtf8(c.path)) << c.json.toStdString();
        // The path is part of the condition because an unknown transport kind is dataCorrupted as
        // well, but at transport.kind and with a different cause.
        if (c.kind == K::dataCorrupted && error.pathText() == u"transport") {
            EXPECT_EQ(error.debugDescription(), noLocation);
        }
    }
}

TEST(BackendConfiguration, IdentifiersAndAccessors)
{
    EXPECT_EQ(localComputerID, QStringLiteral("local"));
    // The id is "managed.", the computer, a dot and the agent, joined as they are: dots within the
    // agent id stay, and two empty parts leave "managed..".
    EXPECT_EQ(BackendID::managed(localComputerID, QStringLiteral("team.bot.v2")).rawValue,
              QStringLiteral("managed.local.team.bot.v2"));
    EXPECT_EQ(BackendID::managed(QString(), QString()).rawValue, QStringLiteral("managed.."));
    EXPECT_EQ(BackendID::credentialAccount(BackendID{QStringLiteral("direct.abc")}), QStringLiteral("backend.direct.abc"));

    const auto managed = BackendConfiguration::managed(QStringLiteral("mac-2"), QStringLiteral("omp"), BackendKind::omp(),
                                                       QStringLiteral("Omp"), QStringLiteral("k"), QStringLiteral("Code."));
    EXPECT_EQ(managed.id, BackendID{QStringLiteral("managed.mac-2.omp")});
    EXPECT_TRUE(managed.isManaged());
    EXPECT_FALSE(managed.isDirect());
    EXPECT_EQ(managed.computerID(), QStringLiteral("mac-2"));
    EXPECT_EQ(managed.agentID(), QStringLiteral("omp"));
    // Accessors that belong to the other kind of location give nullopt, not an empty string.
    EXPECT_EQ(managed.endpoint(), std::nullopt);
    EXPECT_EQ(managed.label(), std::nullopt);
    const BackendDescriptor descriptor = managed.descriptor();
    EXPECT_EQ(descriptor.kind, BackendKind::omp());
    EXPECT_EQ(descriptor.name, QStringLiteral("Omp"));
    EXPECT_EQ(descriptor.strengths, QStringLiteral("Code."));

    // An explicit id is kept as given, whatever the location.
    auto direct = BackendConfiguration::direct(BackendID{QStringLiteral("direct.x")}, BackendKind::responses(),
                                               QStringLiteral("D"), QString(), QString(), QStringLiteral("not a url"));
    EXPECT_TRUE(direct.isDirect());
    EXPECT_EQ(direct.endpoint(), QStringLiteral("not a url"));
    EXPECT_EQ(direct.label(), std::nullopt);
    EXPECT_EQ(direct.computerID(), std::nullopt);
    // The location can be replaced on an existing configuration. The id does not follow it, so
    // stored references to the id stay valid.
    direct.location = BackendLocation::managed(QStringLiteral("c"), QStringLiteral("a"));
    EXPECT_EQ(direct.id, BackendID{QStringLiteral("direct.x")});
    EXPECT_EQ(direct.agentID(), QStringLiteral("a"));
    // This overload takes an explicit id, with computer and agent at the end. It must equal the
    // configuration changed above, which shows that no trace of the old endpoint is left.
    EXPECT_EQ(BackendConfiguration::managed(BackendID{QStringLiteral("direct.x")}, BackendKind::responses(),
                                            QStringLiteral("D"), QString(), QString(), QStringLiteral("c"), QStringLiteral("a")),
              direct);
}

TEST(BackendConfiguration, EqualityComparesEveryFieldWithCanonicalTexts)
{
    const auto base = BackendConfiguration::direct(BackendID{QStringLiteral("d")}, BackendKind::responses(),
                                                   QStringLiteral("Caf\u00E9"), QStringLiteral("k"), QStringLiteral("s"),
                                                   QStringLiteral("e"));
    auto same = base;
    // The same word spelled with a plain e and a combining accent instead of the single character
    // U+00E9. The two are canonically equivalent, so they compare equal although their code units
    // differ.
    same.name = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(same, base);

    auto labelled = base;
    // Passing QString() sets a label with no text, whereas leaving the argument out, as base does,
    // sets none.
    labelled.location = BackendLocation::direct(QStringLiteral("e"), QString());
    EXPECT_NE(labelled, base) << "an empty label is not the same as none";
    auto otherMemory = base;
    // Canonical comparison does not fold case, so "K" and "k" name different memories.
    otherMemory.memoryNamespace = QStringLiteral("K");
    EXPECT_NE(otherMemory, base);
    // The kind of location counts even when the first text is the same "e" on both sides.
    EXPECT_NE(BackendLocation::managed(QStringLiteral("e"), QString()), BackendLocation::direct(QStringLiteral("e")));
}

TEST(BackendProcessTarget, GivenVariablesWinOverUnsetOnes)
{
    BackendProcessTarget target;
    target.executable = QStringLiteral("/usr/bin/agent");
    target.environment = {{QStringLiteral("HOME"), QStringLiteral("/agent")}, {QStringLiteral("MODE"), QStringLiteral("rpc")}};
    // HOME is both unset and given: the base's /root is removed first and /agent is then put in.
    // TOKEN disappears, PATH passes through untouched, and ABSENT has no entry to remove, which is
    // no error.
    target.unsetEnvironment = {QStringLiteral("HOME"), QStringLiteral("TOKEN"), QStringLiteral("ABSENT")};
    const QMap<QString, QString> base{{QStringLiteral("HOME"), QStringLiteral("/root")},
                                      {QStringLiteral("TOKEN"), QStringLiteral("secret")},
                                      {QStringLiteral("PATH"), QStringLiteral("/bin")}};
    const QMap<QString, QString> expected{{QStringLiteral("HOME"), QStringLiteral("/agent")},
                                          {QStringLiteral("MODE"), QStringLiteral("rpc")},
                                          {QStringLiteral("PATH"), QStringLiteral("/bin")}};
    EXPECT_EQ(target.composedEnvironment(base), expected);
}

TEST(BackendProcessTarget, ArgumentOrderCountsEntryOrderDoesNot)
{
    BackendProcessTarget a;
    a.executable = QStringLiteral("/bin/agent");
    a.arguments = {QStringLiteral("--stdio"), QStringLiteral("--quiet")};
    a.environment.insert(QStringLiteral("A"), QStringLiteral("1"));
    a.environment.insert(QStringLiteral("B"), QStringLiteral("2"));
    a.unsetEnvironment = {QStringLiteral("X"), QStringLiteral("Y")};

    BackendProcessTarget b = a;
    b.environment.clear();
    // Inserted in the opposite order to the first target; neither this nor the swapped unset list
    // may affect equality.
    b.environment.insert(QStringLiteral("B"), QStringLiteral("2"));
    b.environment.insert(QStringLiteral("A"), QStringLiteral("1"));
    b.unsetEnvironment = {QStringLiteral("Y"), QStringLiteral("X")};
    EXPECT_EQ(a, b);
    // The same seed has to be used on both sides. Equal targets must hash alike, or the set at the
    // end would hold a and b as two entries.
    EXPECT_EQ(qHash(a, 7), qHash(b, 7));

    BackendProcessTarget reordered = a;
    reordered.arguments = {QStringLiteral("--quiet"), QStringLiteral("--stdio")};
    BackendProcessTarget withDirectory = a;
    // A directory that is set but empty differs from one that was never set, like the empty label
    // of a configuration.
    withDirectory.workingDirectory = QString();
    BackendProcessTarget decomposed = a;
    // A t followed by the combining caron U+030C is canonically equivalent to U+0165 below. Names
    // in a configuration would compare equal here, but executables are compared exactly.
    decomposed.executable = QStringLiteral("/bin/agent\u030C");
    BackendProcessTarget composed = a;
    composed.executable = QStringLiteral("/bin/agen\u0165");
    for (const auto &other : {reordered, withDirectory})
        EXPECT_NE(a, other);
    // Paths are bytes to the system: two spellings are two files.
    EXPECT_NE(decomposed, composed);
    // Four targets go in, and a and b collapse into one entry, leaving 3.
    EXPECT_EQ((QSet<BackendProcessTarget>{a, b, reordered, withDirectory}).size(), 3);
}
