// The helper's chat store as a later start reads it back: a message line far
// longer than one read, a line a crash cut short (in the middle and at the
// end of the file), a line that is no message.
#include "SessionStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nemba::agent;

TEST(SessionStore, ReadsBackEveryWholeMessageAndSkipsWhatACrashCutShort)
{
    QTemporaryDir folder;
    QString id;
    const QString longText = QString(300 * 1024, QLatin1Char('x')) + QStringLiteral(" é");
    const QString path = [&] {
        SessionStore store(folder.path());
        id = store.create(QStringLiteral("Trip"), QString()).value().id;
        return folder.path() + QStringLiteral("/sessions/") + id + QStringLiteral("/messages.jsonl");
    }();
    const auto message = [](const QString &id, const QString &role, const QString &content) {
        StoredMessage message;
        message.id = id;
        message.role = role;
        message.content = content;
        return message;
    };
    const auto appendRaw = [&path](const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write(bytes);
    };
    {
        SessionStore store(folder.path());
        ASSERT_TRUE(store.append(id, message(QStringLiteral("m1"), QStringLiteral("user"), QStringLiteral("Hello"))));
        ASSERT_TRUE(store.append(id, message(QStringLiteral("m2"), QStringLiteral("assistant"), longText)));
        appendRaw(R"({"id":"torn","role":"user","content":"Hal)");
        ASSERT_TRUE(store.append(id, message(QStringLiteral("m3"), QStringLiteral("user"), QStringLiteral("Again"))));
        appendRaw("not a message\n");
        ASSERT_TRUE(store.append(id, message(QStringLiteral("m4"), QStringLiteral("assistant"), QStringLiteral("Yes"))));
        appendRaw(R"({"id":"cut","role":"assistant","content":"Whe)");
    }
    const QList<StoredMessage> messages = SessionStore(folder.path()).messages(id);
    QStringList ids;
    for (const StoredMessage &stored : messages)
        ids.append(stored.id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("m3"), QStringLiteral("m4")}));
    ASSERT_EQ(messages.size(), 4);
    EXPECT_EQ(messages.at(1).content, longText);
}
