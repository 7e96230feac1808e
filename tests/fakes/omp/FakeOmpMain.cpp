// The fake omp agent; see FakeOmpScenario.h for what it does.

#include "FakeOmpScenario.h"
#include "StubbornDescendants.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

using namespace fakeomp;

namespace {

// Flushes every time, since the fake often ends through _exit(), which drops whatever stdio still
// buffers.
void write(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Creates the file if needed and closes it again on return, so others can read each entry while
// the fake runs. If the file cannot be opened, the bytes are dropped silently.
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
        // Without this the sleeper would keep the agent's pipes open, and a reader waiting for end
        // of file would wait for the sleeper too.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("sleep", "sleep", "600", static_cast<char *>(nullptr));
        // Reached only when execlp() fails. It keeps the child from returning into the fake's own
        // code as a second agent.
        _exit(127);
    }
    return pid;
}

// The step's members come first and "success" is only a default, so a step can send a failure;
// "type" and "command" are set over whatever the step holds. For set_model with id "7", the
// members {"success": false, "error": "x"} keep both and gain "type", "command" and "id". With
// "withoutId" the request's id is not added.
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

// omp's sessions, one ".jsonl" file each under the session folder.
class Sessions
{
public:
    Sessions(QString folder, QJsonObject model, QJsonObject messages)
        : m_folder(std::move(folder))
        , m_model(std::move(model))
        , m_messages(std::move(messages))
    {
    }

    // Makes a session current and writes its first line at once, so the file exists for the next
    // scan. With "3_s3.jsonl" as the highest on disk, the new id is "s4" and the file
    // "4_s4.jsonl". A name without a leading number counts as 0 and changes nothing.
    void startNew()
    {
        QDir().mkpath(m_folder);
        // Past every id already on disk, so a restarted fake never reuses one.
        int next = 1;
        QDirIterator it(m_folder, {QStringLiteral("*.jsonl")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString stem = it.fileInfo().completeBaseName();
            next = qMax(next, stem.section(QLatin1Char('_'), 0, 0).toInt() + 1);
        }
        m_current = QStringLiteral("s%1").arg(next);
        m_file = QDir(m_folder).filePath(QStringLiteral("%1_%2.jsonl").arg(next).arg(m_current));
        append(QJsonObject{{QStringLiteral("type"), QStringLiteral("session")}, {QStringLiteral("id"), m_current}});
    }

    // The data of the reply; none to refuse.
    std::optional<QJsonObject> handle(const QString &type, const QJsonObject &request)
    {
        if (type == QLatin1String("get_state"))
            return QJsonObject{{QStringLiteral("sessionId"), m_current},
                               {QStringLiteral("sessionFile"), m_file},
                               {QStringLiteral("model"), m_model}};
        if (type == QLatin1String("new_session")) {
            startNew();
            return QJsonObject();
        }
        if (type == QLatin1String("switch_session")) {
            const QString path = request.value(QStringLiteral("sessionPath")).toString();
            // Refuses before anything changes, so the current session stays in use.
            if (!QFileInfo(path).isFile())
                return std::nullopt;
            m_file = path;
            // Takes all after the first underscore: "3_s3.jsonl" gives "s3", the id startNew()
            // gave it.
            m_current = QFileInfo(path).completeBaseName().section(QLatin1Char('_'), 1);
            return QJsonObject();
        }
        if (type == QLatin1String("set_session_name")) {
            // The name is only written to the session file; get_state does not report it.
            append(QJsonObject{{QStringLiteral("type"), QStringLiteral("session_info")},
                               {QStringLiteral("name"), request.value(QStringLiteral("name"))}});
            return QJsonObject();
        }
        if (type == QLatin1String("set_model")) {
            m_model = QJsonObject{{QStringLiteral("provider"), request.value(QStringLiteral("provider"))},
                                  {QStringLiteral("id"), request.value(QStringLiteral("modelId"))}};
            return QJsonObject();
        }
        if (type == QLatin1String("get_messages"))
            return QJsonObject{{QStringLiteral("messages"), m_messages.value(m_current).toArray()}};
        return QJsonObject();
    }

    // Must match the types handle() knows. main() asks here first, so a type added only to
    // handle() never reaches it, and one added only here gets an empty success.
    [[nodiscard]] static bool handles(const QString &type)
    {
        static const QStringList types{QStringLiteral("get_state"), QStringLiteral("new_session"),
                                       QStringLiteral("switch_session"), QStringLiteral("set_session_name"),
                                       QStringLiteral("set_model"), QStringLiteral("get_messages")};
        return types.contains(type);
    }

private:
    void append(const QJsonObject &line) { appendTo(m_file, QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n'); }

    QString m_folder;
    QJsonObject m_model;
    // Scripted messages by session id, such as "s1"; an id without an entry has an empty history.
    QJsonObject m_messages;
    QString m_current;
    // Changes together with m_current, as get_state reports the two as a pair and append() writes
    // to this file.
    QString m_file;
};

// Takes the argument right after the name, whatever it looks like. A missing option and one at the
// very end both give an empty string.
QString optionValue(const QStringList &arguments, const QString &name)
{
    const qsizetype at = arguments.indexOf(name);
    return at >= 0 && at + 1 < arguments.size() ? arguments.at(at + 1) : QString();
}

// Adds one JSON line per launch, so several starts of the fake can share a log.
void logLaunch(const QString &path, const QStringList &arguments)
{
    QJsonObject environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    const QJsonObject line{{QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
                           {QStringLiteral("environment"), environment},
                           {QStringLiteral("cwd"), QDir::currentPath()}};
    appendTo(path, QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace

// One "after" line, or the pause it asks for.
static void writeAfter(const QJsonValue &line)
{
    // A line that is not an object, or lacks the key, gives undefined here and is written as
    // usual. A value of 250 sleeps for 250000 microseconds.
    const QJsonValue pause = line.toObject().value(QStringLiteral("$pauseMs"));
    if (!pause.isUndefined()) {
        usleep(useconds_t(pause.toInt()) * 1000);
        return;
    }
    write(renderLine(line));
}

// The answer to "--version" (see FakeOmpScenario.h).
int answerVersion(const char *startedAs)
{
    // The file is looked for beside the path the program was started by, so each copy or link in
    // its own folder can answer differently.
    QFile mode(QFileInfo(QFile::decodeName(startedAs)).dir().filePath(QStringLiteral("fake-omp-version")));
    if (!mode.open(QIODevice::ReadOnly)) {
        write("omp 0.0.0-fake\n");
        return 0;
    }
    const QByteArray answer = mode.readAll();
    // "exit 3" prints nothing and returns 3. Text that is neither this nor "hang" is printed
    // unchanged, line feed included.
    if (answer.startsWith("exit "))
        return answer.mid(5).trimmed().toInt();
    if (answer.trimmed() == "hang") {
        sleep(600);
        return 0;
    }
    write(answer);
    return 0;
}

int main(int argc, char **argv)
{
    // Comes before the argument handling below, which would take a single argument for a scenario
    // path.
    if (argc == 2 && std::string(argv[1]) == "--version")
        return answerVersion(argv[0]);
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    // Launched as omp is, the scenario lies beside the session folder.
    const QString sessionFolder = optionValue(arguments, QStringLiteral("--session-dir"));
    QString scenarioPath = arguments.size() == 1 ? arguments.first() : QString();
    if (!sessionFolder.isEmpty()) {
        scenarioPath = QDir(sessionFolder).filePath(QStringLiteral("../fake-omp.json"));
        // A bot added while the app runs has a state folder nobody wrote a
        // scenario into: then the one beside the path it was started by.
        const QString besideProgram =
            QFileInfo(QFile::decodeName(argv[0])).dir().filePath(QStringLiteral("fake-omp.json"));
        // Falls back only if the other file exists; with neither there, the path beside the
        // session folder is the one that is tried.
        if (!QFileInfo::exists(scenarioPath) && QFileInfo::exists(besideProgram))
            scenarioPath = besideProgram;
    }
    if (scenarioPath.isEmpty()) {
        std::cerr << "usage: nemba_fake_omp <scenario.json> | --mode rpc --session-dir <dir> --cwd <dir>\n";
        return 2;
    }
    Scenario scenario;
    try {
        scenario = Scenario::read(scenarioPath);
    } catch (const std::exception &error) {
        std::cerr << error.what() << '\n';
        return 2;
    }
    // Logged before any of the scripted early exits, so a launch that fails at start leaves its
    // record too.
    if (!scenario.launchLog.isEmpty())
        logLaunch(scenario.launchLog, arguments);
    std::optional<Sessions> sessions;
    if (scenario.sessions) {
        sessions.emplace(sessionFolder.isEmpty() ? QDir::currentPath() : sessionFolder, scenario.model,
                         scenario.messages);
        // A session must be current before the first request, since get_state reports its id and
        // file.
        sessions->startNew();
    }

    // One id per line, the fake's own first. They are written before the early exits below, so a
    // test can look for leftover processes even when the agent ends at start.
    QByteArray pids = QByteArray::number(qint64(getpid())) + '\n';
    if (scenario.spawnChild)
        pids += QByteArray::number(qint64(spawnSleeper())) + '\n';
    if (scenario.stubbornDescendants)
        pids += nemba::test::spawnStubbornDescendants();
    if (!scenario.pidFile.isEmpty())
        appendTo(scenario.pidFile, pids);

    if (scenario.noModels) {
        // omp's reason first, then its advice, in colour as it prints to a terminal.
        std::cerr << "\x1b[31mError:\x1b[39m No models available. Use /login or set an API key environment variable.\n"
                     "\n"
                     "  Supported variables:\n"
                     "    ANTHROPIC_API_KEY\n"
                     "    OPENAI_API_KEY\n"
                     "    GEMINI_API_KEY\n"
                     "Or create ~/.omp/agent/models.yml\n"
                  << std::flush;
        _exit(1);
    }
    // Sent without waiting for a request, and also when the scenario then exits at start.
    for (const QJsonValue &line : scenario.start)
        write(renderLine(line));
    // Straight out, as a crashing omp would: no exit handlers (a leak check
    // would add its own status and report).
    if (scenario.exitAtStart)
        _exit(*scenario.exitAtStart);

    // Requests so far per type, used as the index of the next step. Those answered by Sessions are
    // not counted.
    QHash<QString, qsizetype> seen;
    // Finished reply lines kept back by "hold" steps, oldest first.
    QList<QByteArray> held;
    std::string input;
    while (std::getline(std::cin, input)) {
        const QByteArray line = QByteArray::fromStdString(input);
        // Logged before parsing, so lines that are not valid requests show up as well.
        appendTo(scenario.logPath, line + '\n');

        const QJsonObject request = QJsonDocument::fromJson(line).object();
        const QJsonValue id = request.value(QStringLiteral("id"));
        const QString type = request.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("extension_ui_response")) {
            // Answers get no reply; their steps may play what follows them.
            const QList<Step> answers = scenario.commands.value(type);
            if (!answers.isEmpty()) {
                // The last step repeats: with two steps, the third answer uses index 1. The check
                // above keeps the index from being -1.
                for (const QJsonValue &after : answers.at(qMin(seen[type]++, answers.size() - 1)).after)
                    writeAfter(after);
            }
            continue;
        }
        // With no string id or no type there is nothing to answer; the line has only been logged.
        if (!id.isString() || type.isEmpty())
            continue;

        // Steps in the scenario win over the built-in sessions, so a test can script a failure for
        // a single session command.
        if (sessions && Sessions::handles(type) && !scenario.commands.contains(type)) {
            Step builtIn;
            const std::optional<QJsonObject> data = sessions->handle(type, request);
            builtIn.members.insert(QStringLiteral("success"), bool(data));
            if (data)
                builtIn.members.insert(QStringLiteral("data"), *data);
            else
                builtIn.members.insert(QStringLiteral("error"), QStringLiteral("no such session"));
            write(replyLine(type, id, builtIn));
            continue;
        }
        // A command the scenario does not list, or lists without steps, is answered from a default
        // Step.
        const QList<Step> steps = scenario.commands.value(type, {Step()});
        const Step step = steps.isEmpty() ? Step() : steps.at(qMin(seen[type]++, steps.size() - 1));
        // The line is built now, so a held reply keeps the id of its own request.
        if (step.reply == QLatin1String("hold"))
            held.append(replyLine(type, id, step));
        else if (step.reply != QLatin1String("none"))
            write(replyLine(type, id, step));
        // Runs after this step's own reply, which puts answers out of order: if A is held and B
        // releases, B's reply goes out before A's. A step that both holds and releases sends its
        // own reply last.
        if (step.releaseHeld) {
            for (const QByteArray &reply : std::as_const(held))
                write(reply);
            held.clear();
        }
        // Follows the replies, in order. A pause in here also delays reading the next request.
        for (const QJsonValue &after : step.after)
            writeAfter(after);
        if (step.stopMidLine) {
            // Written as given, with no line feed added, and output ends there because the process
            // returns at once.
            write(*step.stopMidLine);
            return 0;
        }
        if (step.exitCode)
            _exit(*step.exitCode);
    }
    // End of input is the normal way to stop. Replies still held are never sent.
    return 0;
}
