/*
 * Turns a JSON scenario file into the steps the fake omp agent plays, and single scenario lines
 * into the bytes it prints. Scenario::read parses the file once, fills in defaults and keeps the
 * start and "after" lines as raw JSON values. They become bytes only in renderLine, which hands
 * "$chunks" directives to chunkLines; that calls renderLine again for the lines to insert, so an
 * inserted line may itself be chunked.
 */
#include "FakeOmpScenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace fakeomp {

namespace {

// An override replaces the member of the same name or adds a new one. It cannot take a default
// away: a null override leaves the member in the frame with a null value.
QJsonObject defaultReady(const QJsonObject &overrides)
{
    QJsonObject ready{{QStringLiteral("type"), QStringLiteral("ready")},
                      {QStringLiteral("protocolVersion"), 1},
                      {QStringLiteral("supportedProtocolVersions"), QJsonArray{1, 2}},
                      {QStringLiteral("maxFrameBytes"), 1048576},
                      {QStringLiteral("maxReassembledFrameBytes"), 67108864}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        ready.insert(it.key(), it.value());
    return ready;
}

QList<QJsonValue> defaultStart(const QJsonObject &readyOverrides)
{
    const QJsonObject command{{QStringLiteral("name"), QStringLiteral("compact")},
                              {QStringLiteral("description"), QStringLiteral("Compact the session")}};
    return {defaultReady(readyOverrides),
            QJsonObject{{QStringLiteral("type"), QStringLiteral("extension_ui_request")},
                        {QStringLiteral("id"), QStringLiteral("ui_start")},
                        {QStringLiteral("method"), QStringLiteral("setStatus")},
                        {QStringLiteral("message"), QStringLiteral("omp is ready")}},
            QJsonObject{{QStringLiteral("type"), QStringLiteral("advisor_cost_changed")},
                        {QStringLiteral("cost"), 0}},
            QJsonObject{{QStringLiteral("type"), QStringLiteral("available_commands_update")},
                        {QStringLiteral("commands"), QJsonArray{command}}}};
}

Step readStep(const QJsonObject &object)
{
    Step step;
    // The step's own value is the fallback, so a missing or non-string "reply" stays "normal".
    step.reply = object.value(QStringLiteral("reply")).toString(step.reply);
    for (const char *key : {"success", "data", "error", "code"}) {
        const QString name = QString::fromLatin1(key);
        // Copies only what the scenario names, so an absent "success" can still be told from an
        // explicit false.
        if (object.contains(name))
            step.members.insert(name, object.value(name));
    }
    step.releaseHeld = object.value(QStringLiteral("releaseHeld")).toBool();
    const QJsonArray after = object.value(QStringLiteral("after")).toArray();
    step.after = QList<QJsonValue>(after.begin(), after.end());
    // The key's presence counts, not its value: "" still sets stopMidLine, and "exit": 0 still
    // sets an exit code.
    if (object.contains(QStringLiteral("stopMidLine")))
        step.stopMidLine = object.value(QStringLiteral("stopMidLine")).toString().toUtf8();
    if (object.contains(QStringLiteral("exit")))
        step.exitCode = object.value(QStringLiteral("exit")).toInt();
    return step;
}

QByteArray chunkLines(const QJsonObject &directive)
{
    const QByteArray frame = QJsonDocument(directive.value(QStringLiteral("$chunks")).toObject())
                                 .toJson(QJsonDocument::Compact);
    // A count of zero or less becomes 1, which also keeps the division below valid.
    const qsizetype count = qMax(1, directive.value(QStringLiteral("count")).toInt(1));
    const QString chunkId = directive.value(QStringLiteral("chunkId")).toString(QStringLiteral("chunk_1"));
    const QJsonObject insert = directive.value(QStringLiteral("insert")).toObject();
    // Rounds up so that count pieces cover the whole frame: 10 bytes in 4 chunks gives size 3 and
    // pieces of 3, 3, 3 and 1. With 5 bytes the size is 2 and the pieces are 2, 2, 1 and 0, so the
    // last chunk is still written, with empty data.
    const qsizetype size = (frame.size() + count - 1) / count;
    QByteArray out;
    for (qsizetype index = 0; index < count; ++index) {
        for (const QJsonValue &line : insert.value(QString::number(index)).toArray())
            out += renderLine(line);
        // The cut is by bytes and may fall inside a UTF-8 character; base64 keeps each piece valid
        // as JSON text, and byteLength is the size before encoding.
        const QByteArray piece = frame.mid(index * size, size);
        const QJsonObject chunk{{QStringLiteral("type"), QStringLiteral("rpc_chunk")},
                                {QStringLiteral("chunkId"), chunkId},
                                {QStringLiteral("index"), index},
                                {QStringLiteral("count"), count},
                                {QStringLiteral("byteLength"), piece.size()},
                                {QStringLiteral("data"), QString::fromLatin1(piece.toBase64())}};
        out += QJsonDocument(chunk).toJson(QJsonDocument::Compact) + '\n';
    }
    return out;
}

} // namespace

QByteArray renderLine(const QJsonValue &line)
{
    if (line.isString())
        return line.toString().toUtf8() + '\n';
    // A value that is neither string nor object ends up as "{}". A "$pauseMs" object gets no
    // special treatment here, so the caller has to act on it before rendering.
    const QJsonObject object = line.toObject();
    if (object.contains(QStringLiteral("$chunks")))
        return chunkLines(object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

Scenario Scenario::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the scenario " + path.toStdString());
    QJsonParseError error{};
    const QJsonObject object = QJsonDocument::fromJson(file.readAll(), &error).object();
    // A failed parse also yields an empty object, so only this check tells a broken file from an
    // empty scenario. Valid JSON with an array at its root passes and gives the defaults.
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("the scenario is not JSON: " + error.errorString().toStdString());

    Scenario scenario;
    scenario.logPath = object.value(QStringLiteral("log")).toString();
    scenario.pidFile = object.value(QStringLiteral("pidFile")).toString();
    scenario.spawnChild = object.value(QStringLiteral("spawnChild")).toBool();
    scenario.stubbornDescendants = object.value(QStringLiteral("stubbornDescendants")).toBool();
    // An empty "start" list counts too and prints nothing; "ready" matters only without "start".
    if (object.contains(QStringLiteral("start"))) {
        const QJsonArray start = object.value(QStringLiteral("start")).toArray();
        scenario.start = QList<QJsonValue>(start.begin(), start.end());
    } else {
        scenario.start = defaultStart(object.value(QStringLiteral("ready")).toObject());
    }
    scenario.launchLog = object.value(QStringLiteral("launchLog")).toString();
    scenario.noModels = object.value(QStringLiteral("noModels")).toBool();
    if (object.contains(QStringLiteral("exitAtStart")))
        scenario.exitAtStart = object.value(QStringLiteral("exitAtStart")).toInt();
    scenario.sessions = object.value(QStringLiteral("sessions")).toBool();
    scenario.model = object.value(QStringLiteral("model")).toObject();
    scenario.messages = object.value(QStringLiteral("messages")).toObject();
    const QJsonObject commands = object.value(QStringLiteral("commands")).toObject();
    for (auto it = commands.begin(); it != commands.end(); ++it) {
        QList<Step> steps;
        for (const QJsonValue &step : it.value().toArray())
            steps.append(readStep(step.toObject()));
        scenario.commands.insert(it.key(), steps);
    }
    return scenario;
}

} // namespace fakeomp
