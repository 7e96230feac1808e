/*
 * Checks how notification content is padded, sealed and wrapped in a push payload, and how the
 * sealing key is kept in the keychain. The helpers openEnvelope and contentOf undo the work in
 * reverse, decryption first and then the padding, so sealed results can be compared with the plain
 * content that went in. They rebuild the envelope layout by hand, so a change to the layout, the
 * key derivation or the length prefix has to be made here too.
 */
#include "PushContent.h"
#include "PushRecords.h"

#include "LogCapture.h"
#include "fakes/TestKeychain.h"

#include "foundation/system/Crypto.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

// How a device opens an envelope: salt, then nonce, ciphertext and tag.
QByteArray openEnvelope(const QByteArray &envelope, const QByteArray &notificationKey)
{
    // The salt, the info text and the output size all enter the derivation; if one differs from
    // the sealing side, another key results and the tag check fails.
    const QByteArray key = crypto::hkdfSha256(notificationKey, envelope.first(16),
                                              QByteArray("com.quellbrook.nemba.push-content"), 32);
    // A failed tag check gives an empty array, which cannot be mistaken for sealed empty content,
    // since that opens to 1,024 padded bytes.
    return crypto::aes256GcmOpen(key, envelope.mid(16, 12), envelope.mid(28)).value_or(QByteArray());
}

QByteArray contentOf(const QByteArray &padded)
{
    // The big-endian prefix tells content from filler, so padded must hold at least four bytes; 00
    // 00 03 fc means 1,020 bytes follow.
    const quint32 length = qFromBigEndian<quint32>(padded.constData());
    return padded.mid(4, length);
}

TEST(PushContentTest, PaddingHoldsTheLengthAndAtMost1020Bytes)
{
    const QByteArray empty = NotificationCrypto::pad({});
    EXPECT_EQ(empty, QByteArray(1'024, '\0'));

    const QByteArray full = NotificationCrypto::pad(QByteArray(1'020, 'x'));
    EXPECT_EQ(full.size(), 1'024);
    EXPECT_EQ(full.first(4), QByteArray::fromHex("000003fc"));
    EXPECT_EQ(contentOf(full), QByteArray(1'020, 'x'));

    // With its 4-byte prefix this content needs 1,025 bytes, one more than the block holds.
    try {
        (void)NotificationCrypto::seal(QByteArray(1'021, 'x'), QByteArray(32, 'k'));
        ADD_FAILURE() << "1,021 bytes were sealed";
    } catch (const NotificationCrypto::CryptoError &error) {
        EXPECT_EQ(error.kind(), NotificationCrypto::CryptoError::Kind::plaintextTooLarge);
    }
}

TEST(PushContentTest, EnvelopesAreFreshFixedSizeAndOpenWithTheDeviceKey)
{
    const QByteArray key = crypto::randomBytes(32);
    for (const QByteArray &content : {QByteArray(), QByteArray("{\"a\":1}"), QByteArray(1'020, 'z')}) {
        const QByteArray first = NotificationCrypto::seal(content, key);
        const QByteArray second = NotificationCrypto::seal(content, key);
        // 16 bytes of salt, 12 of nonce, 1,024 of padded content and 16 of tag, so the size does
        // not reveal the content's length.
        EXPECT_EQ(first.size(), 1'068);
        EXPECT_NE(first, second);
        EXPECT_EQ(contentOf(openEnvelope(first, key)), content);
        EXPECT_EQ(openEnvelope(first, crypto::randomBytes(32)), QByteArray()) << "opened with another key";
    }
}

TEST(PushContentTest, PayloadShowsOnlyThePlaceholderAndCarriesTheSealedContent)
{
    const QByteArray key = crypto::randomBytes(32);
    const PushNotificationContent content{QStringLiteral("Trip plans"), QStringLiteral("Booked the train."),
                                          QStringLiteral("s-1"), QStringLiteral("managed.C.a")};
    const QJsonObject payload = QJsonDocument::fromJson(content.sealedPayload(key)).object();
    const QJsonObject aps = payload.value(QStringLiteral("aps")).toObject();
    EXPECT_EQ(aps.value(QStringLiteral("alert")).toObject(),
              (QJsonObject{{QStringLiteral("title"), QStringLiteral("Nemba")},
                           {QStringLiteral("body"), QStringLiteral("New activity in one of your chats")}}));
    // On Apple platforms this flag lets a notification service extension change the alert before
    // it is shown.
    EXPECT_EQ(aps.value(QStringLiteral("mutable-content")).toInt(), 1);
    EXPECT_EQ(aps.value(QStringLiteral("sound")).toString(), QStringLiteral("default"));

    const QString data = payload.value(QStringLiteral("data")).toString();
    // 1,068 bytes are 356 groups of three, each written as four Base64 characters, with no
    // padding.
    EXPECT_EQ(data.size(), 1'424);
    const QByteArray opened = contentOf(openEnvelope(QByteArray::fromBase64(data.toLatin1()), key));
    EXPECT_EQ(decodeJson<PushNotificationContent>(opened), content);
}

TEST(PushContentTest, KeyStoreKeepsA32ByteKeyAndReplacesAnyOther)
{
    auto keychain = std::make_shared<TestKeychain>();
    RealNotificationKeyProvider provider(keychain);
    const QPair<QString, QString> item{QStringLiteral("com.quellbrook.nemba.notifications"),
                                       QStringLiteral("notification-key")};

    const std::optional<QByteArray> made = provider.notificationKey();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 32);
    EXPECT_EQ(keychain->items.value(item), *made);
    EXPECT_EQ(provider.notificationKey(), made);

    // A stored key of the wrong length is overwritten, not returned or stretched.
    keychain->items.insert(item, QByteArray(16, 's'));
    const std::optional<QByteArray> replaced = provider.notificationKey();
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->size(), 32);
    EXPECT_EQ(keychain->items.value(item), *replaced);
}

TEST(PushContentTest, AKeyThatCannotBeSavedIsNotHandedOut)
{
    auto keychain = std::make_shared<TestKeychain>();
    keychain->everythingFails = true;
    LogCapture log;
    RealNotificationKeyProvider provider(keychain);
    EXPECT_EQ(provider.notificationKey(), std::nullopt);
    EXPECT_TRUE(log.lines().contains(QStringLiteral(
        "com.quellbrook.nemba.notifications: notification key could not be saved; it will not survive to the next call")));
}

} // namespace
} // namespace nemba::test
