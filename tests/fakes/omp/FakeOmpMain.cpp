// The fake omp agent; see FakeOmpScenario.h for what it does.

#include "FakeOmpScenario.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace fakeomp;

namespace {

void write(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void appendTo(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(bytes);
}

// A long sleep in our process group, with none of our pipes: it shows whether
// stopping the agent stops what it started.
pid_t spawnSleeper()
{
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("sleep", "sleep", "600", static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

QByteArray replyLine(const QString &type, const QJsonValue &id, const Step &step)
{
    QJsonObject reply = step.members;
    if (!reply.contains(QStringLiteral("success")))
        reply.insert(QStringLiteral("success"), true);
    reply.insert(QStringLiteral("type"), QStringLiteral("response"));
    reply.insert(QStringLiteral("command"), type);
    if (step.reply != QLatin1String("withoutId"))
        reply.insert(QStringLiteral("id"), id);
    return QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: nemba_fake_omp <scenario.json>\n";
        return 2;
    }
    Scenario scenario;
    try {
        scenario = Scenario::read(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 2;
    }

    QByteArray pids = QByteArray::number(qint64(getpid())) + '\n';
    if (scenario.spawnChild)
        pids += QByteArray::number(qint64(spawnSleeper())) + '\n';
    if (!scenario.pidFile.isEmpty())
        appendTo(scenario.pidFile, pids);

    for (const QJsonValue &line : scenario.start)
        write(renderLine(line));

    QHash<QString, qsizetype> seen;
    QList<QByteArray> held;
    std::string input;
    while (std::getline(std::cin, input)) {
        const QByteArray line = QByteArray::fromStdString(input);
        appendTo(scenario.logPath, line + '\n');

        const QJsonObject request = QJsonDocument::fromJson(line).object();
        const QJsonValue id = request.value(QStringLiteral("id"));
        const QString type = request.value(QStringLiteral("type")).toString();
        if (!id.isString() || type.isEmpty() || type == QLatin1String("extension_ui_response"))
            continue;

        const QList<Step> steps = scenario.commands.value(type, {Step()});
        const Step step = steps.isEmpty() ? Step() : steps.at(qMin(seen[type]++, steps.size() - 1));
        if (step.reply == QLatin1String("hold"))
            held.append(replyLine(type, id, step));
        else if (step.reply != QLatin1String("none"))
            write(replyLine(type, id, step));
        if (step.releaseHeld) {
            for (const QByteArray &reply : std::as_const(held))
                write(reply);
            held.clear();
        }
        for (const QJsonValue &after : step.after)
            write(renderLine(after));
        if (step.stopMidLine) {
            write(*step.stopMidLine);
            return 0;
        }
        if (step.exitCode)
            return *step.exitCode;
    }
    return 0;
}
