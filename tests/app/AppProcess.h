#pragma once

// The application binary started the way a person starts it: a fresh home and
// XDG folders (shared by every process started over the same home), offscreen,
// its test probe listening. Stopped by its own pid when the test ends.

#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <functional>

namespace nemba::test {

// The folders of a person who has used Nemba before (or not at all).
class AppHome
{
public:
    AppHome()
    {
        for (const char *folder : {"home", "config", "data", "cache", "runtime"})
            QDir(m_root.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(path(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    [[nodiscard]] QString path(const QString &relative) const { return m_root.filePath(relative); }
    // The app's own data folder.
    [[nodiscard]] QString dataFolder() const { return path(QStringLiteral("data/com.quellbrook.nemba")); }
    // The app's standard defaults suite.
    [[nodiscard]] QString configFolder() const { return path(QStringLiteral("config/com.quellbrook.nemba")); }

    [[nodiscard]] QProcessEnvironment environment() const
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        env.insert(QStringLiteral("NEMBA_REPORT_FIRST_FRAME"), QStringLiteral("1"));
        // What the tests read from the log: the app's own info lines and the bots' status changes.
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("com.quellbrook.nemba.app.info=true;com.quellbrook.nemba.backends.debug=true"));
        return env;
    }

private:
    QTemporaryDir m_root;
};

class AppProcess
{
public:
    // `name` tells this process's probe and log apart from others over the same home.
    AppProcess(const AppHome &home, const QString &name, const QProcessEnvironment &extra = {})
        : m_home(home)
        , m_name(name)
    {
        QProcessEnvironment env = home.environment();
        env.insert(QStringLiteral("NEMBA_TRY_SOCKET"), probePath());
        env.insert(extra);
        m_process.setProcessEnvironment(env);
        m_process.setStandardErrorFile(logPath());
        m_process.start(QStringLiteral(NEMBA_APP_BINARY), {});
    }

    ~AppProcess()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10'000);
    }

    AppProcess(const AppProcess &) = delete;
    AppProcess &operator=(const AppProcess &) = delete;

    [[nodiscard]] bool waitForFirstFrame()
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < patienceMs() && m_process.state() != QProcess::NotRunning) {
            if (m_process.waitForReadyRead(500))
                m_output += m_process.readAllStandardOutput();
            if (m_output.contains("first-frame\n"))
                return true;
        }
        return false;
    }

    // Whether `holds` comes true within a bound; the process runs on its own meanwhile.
    [[nodiscard]] static bool eventually(const std::function<bool()> &holds, int boundMs = patienceMs())
    {
        QElapsedTimer clock;
        clock.start();
        while (!holds()) {
            if (clock.elapsed() > boundMs)
                return false;
            QThread::msleep(100);
        }
        return true;
    }

    // Whether a visible item named `name` shows within a bound.
    [[nodiscard]] bool shows(const QString &name) const
    {
        return eventually([&] {
            const QString found = ask(QStringLiteral("find ") + name);
            return found != QStringLiteral("none") && found != QStringLiteral("no probe");
        });
    }

    // One probe command and its one-line answer; "no probe" when none listens.
    [[nodiscard]] QString ask(const QString &command) const
    {
        QLocalSocket socket;
        socket.connectToServer(probePath());
        if (!socket.waitForConnected(5000))
            return QStringLiteral("no probe");
        socket.write(command.toUtf8() + '\n');
        QByteArray reply;
        while (!reply.endsWith('\n') && socket.waitForReadyRead(5000))
            reply += socket.readAll();
        return QString::fromUtf8(reply).trimmed();
    }

    [[nodiscard]] bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // SIGTERM, as a logout sends it.
    void terminate() { m_process.terminate(); }
    void kill() { m_process.kill(); }
    [[nodiscard]] bool waitForExit(int boundMs = 30'000) { return m_process.waitForFinished(boundMs); }
    // Ended by itself (not by a signal) with this code.
    [[nodiscard]] bool exitedWith(int code) const
    {
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit
            && m_process.exitCode() == code;
    }

    [[nodiscard]] QString log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    [[nodiscard]] QString probePath() const { return m_home.path(QStringLiteral("runtime/probe-%1.sock").arg(m_name)); }
    [[nodiscard]] QString logPath() const { return m_home.path(QStringLiteral("%1.log").arg(m_name)); }

    const AppHome &m_home;
    QString m_name;
    QProcess m_process;
    QByteArray m_output;
};

} // namespace nemba::test
