// The application binary started the way a person starts it (fresh home and
// XDG folders, offscreen): its main window must come up with the chat shell
// and without a single QML warning. A window that loads empty says so only in
// the log, so the log is what this reads.
#include "Chat.h"
#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

#ifdef NEMBA_APP_BINARY

// Runs the application as a child process in a throwaway set of home and XDG folders, with one
// chat already stored. The constructor writes the chat and starts the process, waitForFirstFrame()
// reads its standard output, and shows() asks the running window about items over a local socket.
// qmlComplaints() stops the process and reads its error log, so it has to be the last call. The
// destructor ends a process that is still running.
class RunningApp
{
public:
    // `chatID`: one stored chat, as a previous run left it.
    explicit RunningApp(const QString &chatID)
    {
        for (const char *folder : {"home", "config", "data", "cache", "runtime"})
            QDir(m_root.path()).mkpath(QString::fromLatin1(folder));
        // Lies under the folder given as XDG_DATA_HOME below, so the application finds the chat in
        // its own data. The file has to be complete before the process starts.
        const QString conversations = m_root.filePath(QStringLiteral("data/com.quellbrook.nemba/Conversations"));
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
        // The XDG rules ask for a runtime folder that only its owner can use, which is mode 0700.
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Starts out empty and not as a copy of this process's environment, so settings of the
        // person running the test can't change the outcome. Only PATH is handed on.
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Switches off the leak report of AddressSanitizer, which would otherwise be written to
        // the error log and change the exit code.
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.insert(QStringLiteral("NEMBA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        env.insert(QStringLiteral("NEMBA_TRY_SOCKET"), probePath());
        m_process.setProcessEnvironment(env);
        // Only standard error goes to the file. Standard output stays a pipe, because
        // waitForFirstFrame() reads its marker from there.
        m_process.setStandardErrorFile(logPath());
        m_process.start(QStringLiteral(NEMBA_APP_BINARY), {});
    }

    ~RunningApp()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // The polite request gets ten seconds before the process is killed, so no application is
        // left behind by a test that failed early.
        if (!m_process.waitForFinished(10'000)) {
            m_process.kill();
            m_process.waitForFinished(5'000);
        }
    }

    RunningApp(const RunningApp &) = delete;
    RunningApp &operator=(const RunningApp &) = delete;

    [[nodiscard]] bool waitForFirstFrame()
    {
        QElapsedTimer clock;
        clock.start();
        QByteArray output;
        // Stops early when the process has ended, so a crash at startup is reported at once and
        // not after the full patience.
        while (clock.elapsed() < patience.count() && m_process.state() != QProcess::NotRunning) {
            if (m_process.waitForReadyRead(500))
                output += m_process.readAllStandardOutput();
            // Searches all output so far and not just the latest piece, since a read may end in
            // the middle of the marker.
            if (output.contains("first-frame\n"))
                return true;
        }
        return false;
    }

    // Whether a visible item named `name` shows (the process runs on its own).
    [[nodiscard]] bool shows(const QString &name) const
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < patience.count()) {
            const QString found = find(name);
            // Both answers mean "not yet": the item isn't visible, or the socket doesn't accept
            // connections. Any other reply counts as found.
            if (found != QStringLiteral("none") && found != QStringLiteral("no probe"))
                return true;
            QThread::msleep(100);
        }
        return false;
    }

private:
    // The on-screen rectangle of the visible item named `name`, "none" when there is none.
    [[nodiscard]] QString find(const QString &name) const
    {
        QLocalSocket socket;
        socket.connectToServer(probePath());
        if (!socket.waitForConnected(5000))
            return QStringLiteral("no probe");
        socket.write(QStringLiteral("find %1\n").arg(name).toUtf8());
        QByteArray reply;
        // A reply may come in several parts and ends with a newline. Five seconds of silence or a
        // closed connection also end the loop.
        while (!reply.endsWith('\n') && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        return QString::fromUtf8(reply).trimmed();
    }

public:
    // The lines of the log that QML wrote: warnings and errors of components,
    // bindings and scripts.
    [[nodiscard]] QStringList qmlComplaints()
    {
        // The process is ended first so that the log is no longer growing while it is read.
        m_process.terminate();
        m_process.waitForFinished(10'000);
        QFile log(logPath());
        // An unreadable log is returned as a complaint; an empty list would look like a run
        // without warnings.
        if (!log.open(QIODevice::ReadOnly))
            return {QStringLiteral("no log")};
        static const QRegularExpression qml(
            QStringLiteral(R"(qrc:/|\.qml:|QQml|TypeError|ReferenceError|Binding loop|Cannot instantiate)"));
        return QString::fromUtf8(log.readAll()).split(u'\n').filter(qml);
    }

private:
    [[nodiscard]] QString probePath() const { return m_root.filePath(QStringLiteral("runtime/probe.sock")); }
    [[nodiscard]] QString logPath() const { return m_root.filePath(QStringLiteral("app.log")); }

    // Declared before the process, so it is destroyed after it: the folder is removed only when
    // the process that uses it is gone.
    QTemporaryDir m_root;
    QProcess m_process;
};

TEST(MainWindowLoadTest, TheWindowShowsTheChatShellWithoutQmlWarnings)
{
    // The same ID names the stored file and the sidebar item "chat-" plus ID, which ties the item
    // found below to the chat written beforehand.
    const QString chatID = QStringLiteral("5D1A6C3E-2B7F-4C1D-9E8A-0F4B3C2D1E6F");
    RunningApp app(chatID);
    // The message after << is evaluated only when the assertion fails, so qmlComplaints() doesn't
    // stop the application on the good path.
    ASSERT_TRUE(app.waitForFirstFrame()) << app.qmlComplaints().join(u'\n').toStdString();
    // The sidebar lists the stored chat.
    for (const QString &name : {QStringLiteral("chatSidebar"), QStringLiteral("chatTitleBar"), QStringLiteral("chat-") + chatID})
        EXPECT_TRUE(app.shows(name)) << name.toStdString();
    const QStringList complaints = app.qmlComplaints();
    EXPECT_TRUE(complaints.isEmpty()) << complaints.join(u'\n').toStdString();
}

#else

TEST(MainWindowLoadTest, TheWindowShowsTheChatShellWithoutQmlWarnings)
{
    // Keeps the test visible as skipped under the same name when NEMBA_APP_BINARY isn't defined.
    GTEST_SKIP() << "built without the application";
}

#endif

} // namespace
} // namespace nemba::test
