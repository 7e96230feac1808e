/*
 * Plays a JSON scenario over line-based input and output. begin() loads the scenario and must come
 * first, since the log path and all actions depend on it; run() then feeds each input line to
 * receive(), which picks an action list and hands it to runActions(). Ids of requests wait per
 * method until reply() takes them out, so an answer can come during a later request. An "exit"
 * action only sets the exit code, which the other steps check before doing more work.
 */
#include "FakeScenario.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

FakeScenario::FakeScenario(QString homeVariable, QString scenarioFileName, QString logFileName)
    : m_homeVariable(std::move(homeVariable))
    , m_scenarioFileName(std::move(scenarioFileName))
    , m_logFileName(std::move(logFileName))
{
}

// The exit code is tested before getline(), so an "exit" action ends the loop without waiting for
// another line. It is read again after runEnd(), because an "end" action may still set it; with
// none set the result is 0.
int FakeScenario::run(const QStringList &arguments, const ActionHandler &handler)
{
    begin(arguments);
    runStart(handler);
    std::string line;
    while (!m_exitCode && std::getline(std::cin, line))
        receive(QByteArray::fromStdString(line), handler);
    runEnd(handler);
    std::fflush(stdout);
    std::fflush(stderr);
    return m_exitCode.value_or(0);
}

void FakeScenario::begin(const QStringList &arguments)
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    m_home = environment.value(m_homeVariable);
    QFile file(QDir(m_home).filePath(m_scenarioFileName));
    // A file that cannot be opened or parsed leaves the scenario without actions: requests are
    // still logged, but only the handler of a later action list could answer, and there is none.
    if (file.open(QIODevice::ReadOnly))
        m_scenario = QJsonDocument::fromJson(file.readAll()).object();

    for (const QString &argument : arguments)
        log(QStringLiteral("argument: ") + argument);
    log(QStringLiteral("directory: ") + QDir::currentPath());
    log(QStringLiteral("pid: ") + QString::number(QCoreApplication::applicationPid()));
    QStringList names = environment.keys();
    names.sort();
    // Both values go into one arg() call, so a "%1" or "%2" inside an environment value stays as
    // it is; chained calls would replace it.
    for (const QString &name : std::as_const(names))
        log(QStringLiteral("environment: %1=%2").arg(name, environment.value(name)));
}

void FakeScenario::runStart(const ActionHandler &handler)
{
    runActions(m_scenario.value(QLatin1String("start")).toArray(), handler);
}

void FakeScenario::receive(const QByteArray &bytes, const ActionHandler &handler)
{
    // run() checks this too, but a caller that feeds lines itself may go on after an exit.
    if (m_exitCode)
        return;
    const QJsonObject request = QJsonDocument::fromJson(bytes).object();
    // An id without a method marks an answer to one of the fake's own requests. A numeric id 7 is
    // looked up under the key "7". The current method and id stay those of the last request, so a
    // "reply" here can still answer that one.
    if (!request.contains(QLatin1String("method")) && request.contains(QLatin1String("id"))) {
        log(QStringLiteral("response: ") + QString::fromUtf8(bytes));
        const QJsonValue id = request.value(QLatin1String("id"));
        const QString key = id.isString() ? id.toString() : QString::number(id.toInteger());
        runActions(m_scenario.value(QLatin1String("responses")).toObject().value(key).toArray(), handler);
        return;
    }
    log(QStringLiteral("request: ") + QString::fromUtf8(bytes));
    m_currentMethod = request.value(QLatin1String("method")).toString();
    m_currentID = request.contains(QLatin1String("id")) ? std::optional(request.value(QLatin1String("id"))) : std::nullopt;
    // Queued before the actions run, because reply() writes nothing when the method has no waiting
    // id. A notification has no id and queues nothing.
    if (m_currentID)
        m_unanswered[m_currentMethod].append(*m_currentID);
    const QJsonObject methods = m_scenario.value(QLatin1String("methods")).toObject();
    runActions(actionsForCall(methods.value(m_currentMethod), m_calls[m_currentMethod]++), handler);
}

void FakeScenario::runEnd(const ActionHandler &handler)
{
    if (!m_exitCode)
        runActions(m_scenario.value(QLatin1String("end")).toArray(), handler);
}

// With two lists, calls 0, 1 and 2 get lists 0, 1 and 1. The empty check keeps the index from
// becoming -1. A method the scenario lacks gives no actions.
QJsonArray FakeScenario::actionsForCall(const QJsonValue &method, qsizetype call)
{
    if (!method.isObject())
        return method.toArray();
    const QJsonArray calls = method.toObject().value(QLatin1String("calls")).toArray();
    if (calls.isEmpty())
        return {};
    return calls.at(std::min(call, calls.size() - 1)).toArray();
}

void FakeScenario::runActions(const QJsonArray &actions, const ActionHandler &handler)
{
    for (const QJsonValue &value : actions) {
        if (m_exitCode)
            return;
        const QJsonObject action = value.toObject();
        // The handler sees each action before the built-in ones, so it can also replace a known
        // action by returning true.
        if (handler && handler(action, *this))
            continue;
        if (action.contains(QLatin1String("reply")))
            reply(action, QStringLiteral("result"));
        else if (action.contains(QLatin1String("error")))
            reply(action, QStringLiteral("error"));
        else if (action.contains(QLatin1String("request"))) {
            QJsonObject frame{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), action.value(QLatin1String("id"))},
                              {QStringLiteral("method"), action.value(QLatin1String("request"))}};
            if (action.contains(QLatin1String("params")))
                frame.insert(QStringLiteral("params"), action.value(QLatin1String("params")));
            writeLine(frame);
        } else if (action.contains(QLatin1String("line")))
            writeLine(action.value(QLatin1String("line")));
        else if (action.contains(QLatin1String("raw")))
            writeRaw(action.value(QLatin1String("raw")).toString().toUtf8());
        else if (action.contains(QLatin1String("repeat"))) {
            const QByteArray text = action.value(QLatin1String("repeat")).toString().toUtf8();
            const qint64 count = action.value(QLatin1String("count")).toInteger();
            // Collects the text into blocks of at least 1 MiB, to avoid a write and flush per
            // repetition without holding the whole output. A text of 3 bytes is written after
            // 349526 repetitions, as 1048578 bytes; the rest follows after the loop.
            QByteArray block;
            for (qint64 i = 0; i < count; ++i) {
                block += text;
                if (block.size() >= 1 << 20) {
                    writeRaw(block);
                    block.clear();
                }
            }
            writeRaw(block);
        } else if (action.contains(QLatin1String("stderr"))) {
            const QByteArray text = action.value(QLatin1String("stderr")).toString().toUtf8();
            std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
            std::fflush(stderr);
        } else if (action.contains(QLatin1String("pauseMs"))) {
            // Blocks the thread, so no input is read during the pause.
            QThread::msleep(action.value(QLatin1String("pauseMs")).toInt());
        } else if (action.contains(QLatin1String("exit"))) {
            m_exitCode = action.value(QLatin1String("exit")).toInt();
        }
    }
}

void FakeScenario::reply(const QJsonObject &action, const QString &member)
{
    const QString target = action.value(QLatin1String("to")).toString(m_currentMethod);
    QList<QJsonValue> &waiting = m_unanswered[target];
    if (waiting.isEmpty())
        return;
    // The current request goes before older ones of its method: with ids 5 and 6 waiting and 6
    // current, 6 is answered. Named through "to" from another method, 5 would be.
    const QJsonValue id = target == m_currentMethod && m_currentID ? *m_currentID : waiting.first();
    waiting.removeOne(id);
    const QString source = member == QLatin1String("result") ? QStringLiteral("reply") : QStringLiteral("error");
    writeLine(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("id"), id},
                          {member, action.value(source)}});
}

void FakeScenario::writeLine(const QJsonValue &value)
{
    // QJsonDocument takes only an object or array at the top. A string goes out without quotes, so
    // a scenario can send a line that is not JSON.
    QByteArray bytes;
    if (value.isObject())
        bytes = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        bytes = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        bytes = value.toString().toUtf8();
    writeRaw(bytes + '\n');
}

void FakeScenario::writeRaw(const QByteArray &bytes)
{
    if (m_output) {
        m_output(bytes);
        return;
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Flushed each time, so that a reader on a pipe gets partial lines and paced output at once.
    std::fflush(stdout);
}

void FakeScenario::log(const QString &line)
{
    // Opened and closed for each line, so a request is in the log before its actions run.
    QFile file(QDir(m_home).filePath(m_logFileName));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}
