// The application binary started the way a person starts it (fresh home and
// XDG folders, offscreen): its main window must come up with the chat shell
// and without a single QML warning. A window that loads empty says so only in
// the log, so the log is what this reads.
#include "Chat.h"

#ifdef NEMBA_APP_BINARY
#include "AppProcess.h"
#endif

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

#ifdef NEMBA_APP_BINARY

// One stored chat, as a previous run left it.
void seedChat(const AppHome &home, const QString &chatID)
{
    const QString conversations = home.dataFolder() + QStringLiteral("/Conversations");
    QDir().mkpath(conversations);
    Chat chat;
    chat.id = chatID;
    chat.title = QStringLiteral("Saved");
    chat.messages = {ChatMessage::make(chatID + QStringLiteral("-m"), MessageOrigin::user(), QStringLiteral("Hello"),
                                       false, false, false, QDateTime::currentDateTimeUtc())};
    chat.updatedAt = chat.messages.constFirst().createdAt;
    QFile file(conversations + u'/' + chatID + QStringLiteral(".json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(Chat::encodeFile(chat));
}

// The lines of the log that QML wrote: warnings and errors of components,
// bindings and scripts.
QStringList qmlComplaints(AppProcess &app)
{
    app.terminate();
    (void)app.waitForExit(10'000);
    static const QRegularExpression qml(
        QStringLiteral(R"(qrc:/|\.qml:|QQml|TypeError|ReferenceError|Binding loop|Cannot instantiate)"));
    return app.log().split(u'\n').filter(qml);
}

TEST(MainWindowLoadTest, TheWindowShowsTheChatShellWithoutQmlWarnings)
{
    const QString chatID = QStringLiteral("5D1A6C3E-2B7F-4C1D-9E8A-0F4B3C2D1E6F");
    AppHome home;
    seedChat(home, chatID);
    AppProcess app(home, QStringLiteral("app"));
    ASSERT_TRUE(app.waitForFirstFrame()) << qmlComplaints(app).join(u'\n').toStdString();
    // The sidebar lists the stored chat.
    for (const QString &name : {QStringLiteral("chatSidebar"), QStringLiteral("chatTitleBar"), QStringLiteral("chat-") + chatID})
        EXPECT_TRUE(app.shows(name)) << name.toStdString();
    const QStringList complaints = qmlComplaints(app);
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join(u'\n').toStdString();
}

#else

TEST(MainWindowLoadTest, TheWindowShowsTheChatShellWithoutQmlWarnings)
{
    GTEST_SKIP() << "built without the application";
}

#endif

} // namespace
} // namespace nemba::test
