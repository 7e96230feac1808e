/*
 * Checks how cron job origins, a map from job to session for each backend, are kept in
 * UserDefaults. One test writes, reopens the folder and reads back; the other plants damaged JSON
 * under the store's key and checks that reads skip it while changes to it throw and leave it
 * intact.
 */
#include "CronJobOriginStore.h"
#include "QtPrinters.h"

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace nemba;

namespace {

const BackendID backend{QStringLiteral("managed.local.agent-1")};
const QString key = QStringLiteral("hermes.cronOrigins.managed.local.agent-1");

// Gives the kind of store error the change threw, or nullopt when it succeeded; other exceptions
// pass through and fail the test.
std::optional<CronJobOriginStoreError::Kind> failure(const std::function<void()> &change)
{
    try {
        change();
    } catch (const CronJobOriginStoreError &error) {
        return error.kind();
    }
    return std::nullopt;
}

QJsonObject storedObject(const UserDefaults &defaults)
{
    return QJsonDocument::fromJson(defaults.data(key).value_or(QByteArray())).object();
}

} // namespace

TEST(CronJobOriginStoreTest, recordsAndForgetsOriginsAcrossReopening)
{
    QTemporaryDir folder;
    {
        UserDefaults defaults(folder.path(), QStringLiteral("cron-test"));
        CronJobOriginStore store(defaults);
        EXPECT_TRUE(store.originMap(backend).isEmpty());
        // Reading an absent record must not create one.
        EXPECT_FALSE(defaults.data(key));
        store.record(QStringLiteral("session-a"), QStringLiteral("job-1"), backend);
        store.record(QStringLiteral("session-b"), QStringLiteral("job-2"), backend);
        store.forget(QStringLiteral("job-2"), backend);
        // Forgetting a job that was never recorded must not throw.
        store.forget(QStringLiteral("never"), backend);
    }
    // The first store and its defaults are gone by now, so these values can only come from the
    // folder.
    UserDefaults reopened(folder.path(), QStringLiteral("cron-test"));
    CronJobOriginStore store(reopened);
    EXPECT_EQ(store.originMap(backend), (QMap<QString, QString>{{"job-1", "session-a"}}));
    EXPECT_EQ(storedObject(reopened), QJsonDocument::fromJson(R"({"origins":{"job-1":"session-a"}})").object());
    EXPECT_EQ(store.storedBackendIDs(), QList<BackendID>{backend});
    store.removeRecord(backend);
    EXPECT_TRUE(store.storedBackendIDs().isEmpty());
}

TEST(CronJobOriginStoreTest, keepsWhatItCannotReadAndRefusesToOverwriteIt)
{
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    CronJobOriginStore store(*defaults);

    // The number 7 is no session name, so "bad" is left out of the map and can be neither replaced
    // nor forgotten. "new" can still be added, and the unknown "version" and "extra" fields must
    // survive that write.
    defaults->set(key, QByteArray(R"({"version":1,"extra":[1],"origins":{"bad":7,"job":"s1"}})"));
    EXPECT_EQ(store.originMap(backend), (QMap<QString, QString>{{"job", "s1"}}));
    EXPECT_EQ(failure([&] { store.record(QStringLiteral("s2"), QStringLiteral("bad"), backend); }),
              CronJobOriginStoreError::Kind::unreadableMappings);
    EXPECT_EQ(failure([&] { store.forget(QStringLiteral("bad"), backend); }), CronJobOriginStoreError::Kind::unreadableMappings);
    EXPECT_EQ(failure([&] { store.record(QStringLiteral("s2"), QStringLiteral("new"), backend); }), std::nullopt);
    EXPECT_EQ(storedObject(*defaults),
              QJsonDocument::fromJson(R"({"version":1,"extra":[1],"origins":{"bad":7,"job":"s1","new":"s2"}})").object());

    // Three ways the whole record can be unusable: JSON that is no object, text that is no JSON,
    // and origins that are an array. Reads give an empty map, and even a new job is refused.
    for (const QByteArray &unreadable : {QByteArray("[1,2]"), QByteArray("not json"), QByteArray(R"({"origins":[]})")}) {
        defaults->set(key, unreadable);
        EXPECT_TRUE(store.originMap(backend).isEmpty());
        EXPECT_EQ(failure([&] { store.record(QStringLiteral("s"), QStringLiteral("j"), backend); }),
                  CronJobOriginStoreError::Kind::unreadableRecord);
        EXPECT_EQ(failure([&] { store.forget(QStringLiteral("j"), backend); }), CronJobOriginStoreError::Kind::unreadableRecord);
        // Compared byte for byte, after both refused changes.
        EXPECT_EQ(defaults->data(key), unreadable);
    }
}
