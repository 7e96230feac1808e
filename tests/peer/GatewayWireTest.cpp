/*
 * Checks the bytes and JSON that the gateway peers exchange, and the rules applied to decoded
 * values. Encoders return a frame, a four-byte length followed by a JSON body, while decodeJson
 * takes the bare body, so each round trip cuts the first four bytes off. The remaining tests cover
 * version ranges, request and status bytes, and the cleaning of device names. Tests share no state
 * and can run in any order.
 */
#include "GatewayFrames.h"
#include "GatewayRequestType.h"
#include "NembaWire.h"

#include "DecodingFailure.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace nemba {
namespace {

// Skips the four-byte length and parses the rest. A body that does not parse gives an empty
// object, in which every key looks absent, so a check for a missing key needs a check for a
// present one beside it.
QJsonObject bodyOf(const QByteArray &frame)
{
    return QJsonDocument::fromJson(frame.mid(4)).object();
}

TEST(GatewayWireTest, FramesCarryTheirLengthAndStopAtTheirLimit)
{
    // Size of the JSON around an empty name, without the prefix. Each 'n' adds exactly one byte,
    // so a name of 1024 - around characters fills the body to 1024 bytes.
    const qsizetype around = JSONFraming::encodeDeviceDescriptor({}).size() - 4;
    const DeviceDescriptor exact{QString(1024 - around, QLatin1Char('n')), QString()};
    const QByteArray frame = JSONFraming::encodeDeviceDescriptor(exact);
    // The prefix is big-endian and counts the body alone: 1024 is 0x400, though the whole frame
    // has 1028 bytes.
    EXPECT_EQ(frame.left(4), QByteArray::fromHex("00000400"));
    EXPECT_EQ(frame.size(), 4 + 1024);
    // One more character makes a body of 1025 bytes, which must throw instead of being cut short.
    EXPECT_THROW((void)JSONFraming::encodeDeviceDescriptor({exact.name + QLatin1Char('n'), QString()}),
                 JSONFraming::FramingError);
    EXPECT_EQ(JSONFraming::prefixLength(QByteArray(300, 'x')).left(4), QByteArray::fromHex("0000012c"));

    const GatewayVersionInfo info{NembaWire::supportedMinimum, NembaWire::supportedMaximum};
    EXPECT_EQ(decodeJson<GatewayVersionInfo>(JSONFraming::encodeVersionInfo(info).mid(4)), info);
    // Both bounds are required; a missing maximum is an error and gets no default.
    EXPECT_TRUE(test::decodingFailure<GatewayVersionInfo>(R"({"minimum":4})"));

    // A manifest may be far larger than the small records.
    const GatewayManifest big{{ManifestAgent{QStringLiteral("a"), QStringLiteral("k"), QString(600'000, QLatin1Char('n')),
                                             QString(), QString()}},
                              true};
    EXPECT_EQ(decodeJson<GatewayManifest>(JSONFraming::encodeManifest(big).mid(4)), big);
    // Two such agents carry 1.2 million name characters, so the manifest limit lies above one of
    // them and below two.
    EXPECT_THROW((void)JSONFraming::encodeManifest({QList<ManifestAgent>(2, big.agents.first()), true}),
                 JSONFraming::FramingError);
}

TEST(GatewayWireTest, ManifestCompletenessAndMemoryKey)
{
    const QByteArray agent = R"({"id":"a","kind":"hermes","name":"A","strengths":"s","memoryKey":"m"})";
    // Without isComplete, a manifest counts as complete when it lists at least one agent. An
    // explicit value wins either way, so an empty list can be complete and a filled one
    // incomplete.
    const struct
    {
        QByteArray json;
        bool complete;
    } cases[] = {
        {R"({"agents":[]})", false},
        {R"({"agents":[)" + agent + "]}", true},
        {R"({"agents":[)" + agent + R"(],"isComplete":false})", false},
        {R"({"agents":[],"isComplete":true})", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decodeJson<GatewayManifest>(c.json).isComplete, c.complete) << c.json.constData();
    EXPECT_EQ(decodeJson<ManifestAgent>(agent).memoryNamespace, QStringLiteral("m"));
    EXPECT_TRUE(test::decodingFailure<GatewayManifest>(R"({"isComplete":true})"));
    // The field memoryNamespace is called memoryKey in JSON. The C++ name is not accepted in its
    // place, so renaming the JSON key would break peers.
    EXPECT_TRUE(test::decodingFailure<ManifestAgent>(R"({"id":"a","kind":"k","name":"A","strengths":"s","memoryNamespace":"m"})"));

    const ManifestAgent written{QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("A"), QString(), QStringLiteral("m")};
    const QJsonObject body = bodyOf(JSONFraming::encodeManifest({{written}, false}));
    EXPECT_EQ(body.value(QStringLiteral("isComplete")), QJsonValue(false));
    EXPECT_EQ(body.value(QStringLiteral("agents")).toArray().first().toObject().value(QStringLiteral("memoryKey")),
              QJsonValue(QStringLiteral("m")));
}

TEST(GatewayWireTest, PushRegistrationWritesWhatIsThere)
{
    PushTokenRegistration registration;
    registration.deviceToken = QByteArray::fromHex("00ff10");
    registration.notificationKey = QByteArray(32, 'k');
    const QJsonObject absent = bodyOf(JSONFraming::encodeRegistration(registration));
    EXPECT_EQ(absent.value(QStringLiteral("platform")), QJsonValue(QStringLiteral("apns")));
    // Token bytes travel as base64: 00 ff 10 becomes AP8Q.
    EXPECT_EQ(absent.value(QStringLiteral("deviceToken")), QJsonValue(QStringLiteral("AP8Q")));
    EXPECT_FALSE(absent.contains(QStringLiteral("topic")));
    EXPECT_FALSE(absent.contains(QStringLiteral("computerID")));

    // An empty topic is still a set one. It must be written as an empty string, whereas the unset
    // topic above leaves the key out.
    registration.topic = QString();
    registration.computerID = QStringLiteral("c1");
    const QByteArray frame = JSONFraming::encodeRegistration(registration);
    EXPECT_EQ(bodyOf(frame).value(QStringLiteral("topic")), QJsonValue(QString()));
    EXPECT_EQ(decodeJson<PushTokenRegistration>(frame.mid(4)), registration);

    // The three bodies share a valid key and the last one decodes, so each failure comes from the
    // one field that differs: the platform fcm, or a token of three base64 characters without
    // padding.
    const QByteArray key = QByteArray(32, 'k').toBase64();
    EXPECT_TRUE(test::decodingFailure<PushTokenRegistration>(R"({"platform":"fcm","deviceToken":"AP8Q","notificationKey":")" + key + "\"}"));
    EXPECT_TRUE(test::decodingFailure<PushTokenRegistration>(R"({"platform":"apns","deviceToken":"AP8","notificationKey":")" + key + "\"}"));
    EXPECT_NO_THROW((void)decodeJson<PushTokenRegistration>(R"({"platform":"apns","deviceToken":"AP8Q","notificationKey":")" + key + "\"}"));
}

TEST(GatewayWireTest, VersionRangesDecideWhoUpdates)
{
    using Kind = GatewayVersionError::Kind;
    // A range passes if it overlaps the supported one. Entirely above, as 5 to 6, the device has
    // to upgrade; entirely below, as 1 to 3, the computer does. Together the rows hold the
    // supported range to version 4 alone, so raising it means changing them.
    const struct
    {
        GatewayVersionInfo range;
        std::optional<Kind> error;
    } cases[] = {
        {{4, 4}, std::nullopt},
        {{5, 6}, Kind::deviceUpgradeRequired},
        {{1, 3}, Kind::computerUpgradeRequired},
        {{3, 5}, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto error = NembaWire::versionError(c.range);
        EXPECT_EQ(error ? std::optional(error->kind()) : std::nullopt, c.error) << c.range.minimum << "-" << c.range.maximum;
    }
    // Peers must offer identical protocol names to connect, so these are spelled out here instead
    // of derived from the version constants.
    EXPECT_EQ(NembaWire::gatewayAlpn(), QByteArray("nemba/gateway/4"));
    EXPECT_EQ(NembaWire::versionProbeAlpn(), QByteArray("nemba/gateway/version"));
    EXPECT_EQ(NembaWire::legacyAlpn(), QByteArray("dovr/gateway/1"));
}

TEST(GatewayWireTest, OnlyKnownBytesNameRequestsAndStatuses)
{
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the
    // loop. Bytes 0 and 2 name no request, although both are valid statuses.
    for (int byte = 0; byte < 256; ++byte) {
        const bool request = byte == 1 || (byte >= 3 && byte <= 7);
        EXPECT_EQ(gatewayRequestType(std::uint8_t(byte)).has_value(), request) << byte;
        EXPECT_EQ(gatewayAdmissionStatus(std::uint8_t(byte)).has_value(), byte <= 2) << byte;
    }
    EXPECT_EQ(gatewayRequestType(4), GatewayRequestType::listAgentsWithDevice);
    EXPECT_EQ(gatewayAdmissionStatus(1), GatewayAdmissionStatus::pendingApproval);
}

TEST(GatewayWireTest, DeviceNamesAreCleaned)
{
    // Four emoji joined by three zero-width joiners: 11 UTF-16 units that read as one character.
    // After 79 x's it is the 80th character and stays whole, and the y is dropped, so the limit
    // counts visible characters, not units.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const struct
    {
        std::optional<QString> name;
        std::optional<QString> cleaned;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QStringLiteral("  word\nsecond \n"), QStringLiteral("word second")},
        {QStringLiteral("\n \t"), std::nullopt},
        {QStringLiteral("a\tb"), QStringLiteral("a\tb")},
        {QString(81, QLatin1Char('x')), QString(80, QLatin1Char('x'))},
        {QString(79, QLatin1Char('x')) + family + QLatin1Char('y'), QString(79, QLatin1Char('x')) + family},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitizedDeviceName(c.name), c.cleaned) << c.name.value_or(QStringLiteral("<none>")).toStdString();

    // An empty name falls back to the second argument, then to "Device". A missing second argument
    // is stored as an empty string.
    EXPECT_EQ(DeviceDescriptor::sanitized(QString(), QStringLiteral("iPad")),
              DeviceDescriptor({QStringLiteral("iPad"), QStringLiteral("iPad")}));
    EXPECT_EQ(DeviceDescriptor::sanitized(QString(), QString()), DeviceDescriptor({QStringLiteral("Device"), QString()}));
    EXPECT_EQ(DeviceDescriptor::sanitized(QStringLiteral(" Ann's\nphone "), std::nullopt),
              DeviceDescriptor({QStringLiteral("Ann's phone"), QString()}));
}

} // namespace
} // namespace nemba
