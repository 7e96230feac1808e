// A stand-alone fake OpenClaw gateway for trying the app by hand:
//   nemba_fake_openclaw PORT [TOKEN | @TOKEN-FILE]
// PORT 0 takes a free one; the endpoint is the first line printed. Serves two
// models, the agent "main" and an in-memory session list. A message becomes
// an agent run that streams thinking, two tool calls and its answer, and ends
// with a reply naming the chart in the agent's workspace
// ("~/.openclaw/workspace/chart.png"). A message that mentions "question"
// asks one first, mid-run, and goes on once it is answered. Every request is
// printed as "request: <method> <params>", each answer to a question as
// "resolve: <params>", long strings cut to their length. One routine, "Morning
// news", runs for a few seconds when run now, as the gateway's cron runs do.

#include "FakeOpenClawCron.h"
#include "FakeOpenClawGateway.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <memory>

using nemba::test::FakeOpenClawCall;
using nemba::test::FakeOpenClawCron;
using nemba::test::FakeOpenClawGateway;

namespace {

// A JSON value with every long string cut to its length (inline images).
QJsonValue abridged(const QJsonValue &value)
{
    // A string of 200 characters is kept, one of 201 becomes "<201 characters>".
    if (value.isString() && value.toString().size() > 200)
        return QStringLiteral("<%1 characters>").arg(value.toString().size());
    if (value.isArray()) {
        QJsonArray items;
        for (const QJsonValue &item : value.toArray())
            items.append(abridged(item));
        return items;
    }
    if (value.isObject()) {
        QJsonObject fields = value.toObject();
        // Writes into a copy of the object, so the caller's value stays whole.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            it.value() = abridged(it.value());
        return fields;
    }
    return value;
}

// QJsonDocument holds just objects and arrays, so a bare string is returned as it is and the rest,
// such as missing params, prints as "null".
QString compact(const QJsonValue &value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.isString() ? value.toString() : QStringLiteral("null");
}

void print(const QString &line)
{
    // Qt::endl flushes, so a program reading the output through a pipe gets each line at once.
    QTextStream(stdout) << line << Qt::endl;
}

// A value that is no object, a missing key and a member that is no string all give an empty
// string, so handlers can use it on unchecked params.
QString member(const QJsonValue &object, const char *key)
{
    return object.toObject().value(QString::fromLatin1(key)).toString();
}

QJsonObject model(const char *id, const char *name)
{
    return {{QStringLiteral("id"), QString::fromLatin1(id)},
            {QStringLiteral("provider"), QStringLiteral("anthropic")},
            {QStringLiteral("name"), QString::fromLatin1(name)}};
}

// One agent run: its steps played one after another with a pause before each;
// a step that returns false holds the run until resume().
class Run
{
public:
    using Step = std::function<bool()>;

    // Sent as "runId" in each event and reply of the run, and the key under which m_runs keeps it.
    QString id;
    QString sessionKey;
    // Kept so that the last step can send the final response to the original request, long after
    // its handler returned.
    FakeOpenClawCall call;
    QList<Step> steps;
    // Set by the run's last step or by "chat.abort". Once true, no further step is played, even if
    // its timer is already going.
    bool stopped = false;

    // Schedules one step and, if that returns true, the next. A false ends the chain with m_next
    // already past the step, so resume() goes on with the one after it. A run without a question
    // has 12 steps (2 thinking, 4 tool, 5 text, 1 final) and takes about 12 x 450 ms = 5.4
    // seconds.
    void play()
    {
        if (stopped || m_next >= steps.size())
            return;
        // The timer captures the bare pointer, so a run must outlive its timers. That holds
        // because runs are not removed from m_runs.
        QTimer::singleShot(450, QCoreApplication::instance(), [this] {
            // Tested again because an abort may have come during the pause.
            if (stopped)
                return;
            if (steps.at(m_next++)())
                play();
        });
    }

    // Meant for a run held by a step that returned false. With a timer still pending it would
    // start a second chain, and steps would play at twice the pace.
    void resume() { play(); }

private:
    // The step to play next; equal to steps.size() when all have been played.
    qsizetype m_next = 0;
};

// Holds the scripted state behind the gateway's methods: sessions, runs and questions. Its
// handlers capture `this`, so it must live as long as the gateway delivers requests.
class TryGateway
{
public:
    // Registers everything before the event loop starts. The gateway keeps one handler per method
    // and a later one replaces it, which is why the cron sessions are merged in serveSessions()
    // here instead of being served by m_cron as well.
    explicit TryGateway(FakeOpenClawGateway &gateway)
        : m_gateway(gateway)
        , m_cron(gateway)
    {
        // Ten times the default of 300 ms, so the running state can be seen by a person.
        m_cron.runTime = std::chrono::seconds(3);
        m_cron.addJob(QJsonObject{{QStringLiteral("id"), QStringLiteral("morning-news")},
                                  {QStringLiteral("name"), QStringLiteral("Morning news")},
                                  {QStringLiteral("payload"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("agentTurn")},
                                                                          {QStringLiteral("message"), QStringLiteral("Summarise the morning's news.")}}}});
        serveCatalog();
        serveSessions();
        serveRuns();
        serveQuestions();
    }

private:
    // The tilde is sent as it stands, in "mediaUrls"; finding the file is up to the client.
    static QString workspaceChart() { return QStringLiteral("~/.openclaw/workspace/chart.png"); }

    // Wraps a handler so that its request is printed before it is answered. Register methods
    // through this and not directly on the gateway, or their requests will be missing from the
    // output.
    void on(const QString &method, FakeOpenClawGateway::Handler handler)
    {
        m_gateway.on(method, [handler = std::move(handler)](const FakeOpenClawCall &call) {
            print(QStringLiteral("request: %1 %2").arg(call.method, compact(abridged(call.params))));
            handler(call);
        });
    }

    void serveCatalog()
    {
        on(QStringLiteral("models.list"), [](const FakeOpenClawCall &call) {
            call.ok(QJsonObject{{QStringLiteral("models"), QJsonArray{model("claw-large", "Claw Large"), model("claw-small", "Claw Small")}}});
        });
        on(QStringLiteral("agents.list"), [](const FakeOpenClawCall &call) {
            call.ok(QJsonObject{{QStringLiteral("agents"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("main")}}}}});
        });
        // An empty object and not ok() without argument, so that the response does have a
        // "payload".
        on(QStringLiteral("commands.list"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
        on(QStringLiteral("tools.effective"), [](const FakeOpenClawCall &call) {
            QJsonArray tools;
            for (const char *id : {"read", "write", "exec"})
                tools.append(QJsonObject{{QStringLiteral("id"), QString::fromLatin1(id)}});
            call.ok(QJsonObject{{QStringLiteral("groups"), QJsonArray{QJsonObject{{QStringLiteral("tools"), tools}}}}});
        });
    }

    void serveSessions()
    {
        on(QStringLiteral("sessions.list"), [this](const FakeOpenClawCall &call) {
            // A copy, so the cron rows go into this reply alone. Appended to m_sessions they would
            // pile up with each request and shift the numbers of new session keys.
            QJsonArray sessions = m_sessions;
            for (const QJsonValue &row : m_cron.sessionRows())
                sessions.append(row);
            call.ok(QJsonObject{{QStringLiteral("sessions"), sessions}});
        });
        on(QStringLiteral("sessions.create"), [this](const FakeOpenClawCall &call) {
            // The number comes from the list's size: the first session is "agent:main:s1". It
            // stays unique because rows are not removed: if s1 were taken out of s1 and s2, the
            // next key would be s2 again.
            const QString key = QStringLiteral("agent:main:s%1").arg(m_sessions.size() + 1);
            // A missing label is an undefined value, which QJsonObject leaves out, so the row then
            // has no "label" key.
            m_sessions.append(QJsonObject{{QStringLiteral("key"), key},
                                          {QStringLiteral("label"), call.params.toObject().value(QStringLiteral("label"))}});
            call.ok(QJsonObject{{QStringLiteral("key"), key}});
        });
        on(QStringLiteral("sessions.patch"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
        // Acknowledged without touching m_sessions, so the session is still in the next list.
        on(QStringLiteral("sessions.delete"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
        // Nothing to record: sendEvent() reaches each established socket whether it subscribed or
        // not.
        on(QStringLiteral("sessions.messages.subscribe"), [](const FakeOpenClawCall &call) { call.ok(QJsonObject{}); });
        on(QStringLiteral("chat.history"), [this](const FakeOpenClawCall &call) {
            const QString key = member(call.params, "sessionKey");
            // Cron sessions come first, then those of agent runs. A session without messages, or
            // an unknown key, gives an empty list and not an error.
            call.ok(QJsonObject{{QStringLiteral("messages"), m_cron.history(key).value_or(m_history.value(key))}});
        });
    }

    void serveRuns()
    {
        on(QStringLiteral("agent"), [this](const FakeOpenClawCall &call) { startRun(call); });
        // A run that is unknown, finished or already aborted is just acknowledged, so "aborted" is
        // sent at most once and not after "final".
        on(QStringLiteral("chat.abort"), [this](const FakeOpenClawCall &call) {
            const auto run = m_runs.value(member(call.params, "runId"));
            if (run && !run->stopped) {
                // This alone ends the run: the pending timer finds it set and does not play its
                // step.
                run->stopped = true;
                chat(*run, QStringLiteral("aborted"));
            }
            call.ok(QJsonObject{});
        });
    }

    void serveQuestions()
    {
        // Answered questions stay in m_questions and are filtered out here, so "question.get" can
        // still return them with their answers.
        on(QStringLiteral("question.list"), [this](const FakeOpenClawCall &call) {
            QJsonArray pending;
            for (const QJsonObject &question : std::as_const(m_questions)) {
                if (question.value(QStringLiteral("status")).toString() == QLatin1String("pending"))
                    pending.append(question);
            }
            call.ok(QJsonObject{{QStringLiteral("questions"), pending}});
        });
        on(QStringLiteral("question.get"), [this](const FakeOpenClawCall &call) {
            const auto found = m_questions.constFind(member(call.params, "id"));
            if (found == m_questions.constEnd())
                call.error(QStringLiteral("NOT_FOUND"), QStringLiteral("no such question"));
            else
                call.ok(*found);
        });
        on(QStringLiteral("question.resolve"), [this](const FakeOpenClawCall &call) { resolve(call); });
    }

    // Goes to all established clients, which tell runs apart by "runId" and "sessionKey"; "stream"
    // says whether it is thinking, a tool or the answer.
    void agentEvent(const Run &run, const char *stream, const QJsonObject &data)
    {
        m_gateway.sendEvent(QStringLiteral("agent"), QJsonObject{{QStringLiteral("runId"), run.id},
                                                                 {QStringLiteral("sessionKey"), run.sessionKey},
                                                                 {QStringLiteral("stream"), QString::fromLatin1(stream)},
                                                                 {QStringLiteral("data"), data}});
    }

    void chat(const Run &run, const QString &state, const QJsonObject &message = {})
    {
        // "message" is added only when there is one: "final" has the reply, "aborted" has none.
        QJsonObject payload{{QStringLiteral("runId"), run.id}, {QStringLiteral("sessionKey"), run.sessionKey}, {QStringLiteral("state"), state}};
        if (!message.isEmpty())
            payload.insert(QStringLiteral("message"), message);
        m_gateway.sendEvent(QStringLiteral("chat"), payload);
    }

    // Thinking in two pieces, as a model streams it.
    void think(Run &run, const QStringList &pieces)
    {
        for (const QString &piece : pieces) {
            // One step per piece, so the pause falls between them. The piece is captured by value
            // because the list is gone by the time the step plays.
            run.steps.append([this, &run, piece] {
                agentEvent(run, "thinking", QJsonObject{{QStringLiteral("delta"), piece}});
                return true;
            });
        }
    }

    // Two steps, so the tool is seen running for one pause before its result. The client pairs
    // them by "toolCallId", so ids must differ within a run.
    void tool(Run &run, const QString &callID, const QString &name, const QJsonObject &args, const QString &result)
    {
        run.steps.append([this, &run, callID, name, args] {
            agentEvent(run, "tool", QJsonObject{{QStringLiteral("phase"), QStringLiteral("start")},
                                                {QStringLiteral("toolCallId"), callID},
                                                {QStringLiteral("name"), name},
                                                {QStringLiteral("args"), args}});
            return true;
        });
        run.steps.append([this, &run, callID, name, result] {
            agentEvent(run, "tool", QJsonObject{{QStringLiteral("phase"), QStringLiteral("result")},
                                                {QStringLiteral("toolCallId"), callID},
                                                {QStringLiteral("name"), name},
                                                {QStringLiteral("result"), result}});
            return true;
        });
    }

    // The answer streamed as a growing text, then the final event and the
    // run's reply with the chart; the session's history keeps both messages.
    void answer(Run &run, std::function<QString()> text, const QString &userText)
    {
        // `text` is a function and is called when a step plays, not when it is added: after a
        // question, the chosen colour is known only then.
        constexpr int pieces = 5;
        for (int piece = 1; piece <= pieces; ++piece) {
            run.steps.append([this, &run, text, piece] {
                const QString whole = text();
                // Each event has the whole text so far, not just the new part. Multiplying before
                // dividing matters in integers: 12 characters give lengths 2, 4, 7, 9 and 12,
                // while piece / pieces would be 0 until the last.
                agentEvent(run, "assistant", QJsonObject{{QStringLiteral("text"), whole.left(whole.size() * piece / pieces)}});
                return true;
            });
        }
        run.steps.append([this, &run, text, userText] {
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            const QJsonObject reply{{QStringLiteral("role"), QStringLiteral("assistant")},
                                    {QStringLiteral("runId"), run.id},
                                    {QStringLiteral("text"), text()},
                                    {QStringLiteral("mediaUrls"), QJsonArray{workspaceChart()}},
                                    {QStringLiteral("timestamp"), now}};
            // The history is written before the final event goes out, so a client that asks for
            // "chat.history" on that event finds both messages. The first run of a session creates
            // its list here.
            QJsonArray &history = m_history[run.sessionKey];
            history.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                       {QStringLiteral("text"), userText},
                                       {QStringLiteral("timestamp"), now - 1}});
            history.append(reply);
            chat(run, QStringLiteral("final"), reply);
            // The second response to the "agent" request, after the "accepted" one, with the same
            // id. The text and chart are repeated here, so the response is complete without the
            // events.
            run.call.ok(QJsonObject{{QStringLiteral("runId"), run.id},
                                    {QStringLiteral("status"), QStringLiteral("ok")},
                                    {QStringLiteral("result"),
                                     QJsonObject{{QStringLiteral("payloads"),
                                                  QJsonArray{QJsonObject{{QStringLiteral("text"), text()},
                                                                         {QStringLiteral("mediaUrls"), QJsonArray{workspaceChart()}}}}}}}});
            // Marks the run as over, so that a late "chat.abort" does not report it as aborted.
            run.stopped = true;
            return false;
        });
    }

    // Builds the whole list of steps first and plays it afterwards. The accepted reply with the
    // run id goes out before any step, so the client knows the id when the first event arrives.
    void startRun(const FakeOpenClawCall &call)
    {
        auto run = std::make_shared<Run>();
        run->id = QStringLiteral("run-%1").arg(++m_runCount);
        run->sessionKey = member(call.params, "sessionKey");
        run->call = call;
        // The map shares ownership, which keeps the run alive after this function returns; the
        // steps and timers hold plain references to it.
        m_runs.insert(run->id, run);
        call.accepted(QJsonObject{{QStringLiteral("runId"), run->id}});
        const QString message = member(call.params, "message");
        Run &steps = *run;  // runs are kept for the program's life: their steps refer to them
        // Matches in any case and also inside words: "Question" and "questions" both lead to the
        // asking run.
        if (message.contains(QLatin1String("question"), Qt::CaseInsensitive)) {
            think(steps, {QStringLiteral("The chart needs a colour for its bars. "), QStringLiteral("I will ask before drawing it.")});
            // Shares the run's number, so run-3 asks q-3 and ids do not repeat.
            const QString questionID = QStringLiteral("q-%1").arg(m_runCount);
            // Returning false holds the run. The tool and answer steps are already queued behind
            // this one and play once resolve() calls resume().
            steps.steps.append([this, &steps, questionID] {
                askColour(steps, questionID);
                return false;
            });
            tool(steps, QStringLiteral("t2"), QStringLiteral("exec"),
                 {{QStringLiteral("command"), QStringLiteral("python3 plot.py --colour chosen sales.csv chart.png")}},
                 QStringLiteral("Saved chart.png"));
            // Looks the colour up by question id when the text is needed; with "blue" chosen it
            // reads "Done: the bars are blue, as you chose."
            answer(steps, [this, questionID] {
                return QStringLiteral("Done: the bars are %1, as you chose.").arg(m_chosen.value(questionID, QStringLiteral("as asked")));
            }, message);
        } else {
            think(steps, {QStringLiteral("The person wants this quarter's sales as a chart. "),
                          QStringLiteral("I will read the figures, then plot them.")});
            tool(steps, QStringLiteral("t1"), QStringLiteral("read"), {{QStringLiteral("path"), QStringLiteral("~/.openclaw/workspace/sales.csv")}},
                 QStringLiteral("month,total\nJanuary,120\nFebruary,135\nMarch,160"));
            tool(steps, QStringLiteral("t2"), QStringLiteral("exec"),
                 {{QStringLiteral("command"), QStringLiteral("python3 plot.py sales.csv chart.png")}}, QStringLiteral("Saved chart.png"));
            answer(steps, [] {
                return QStringLiteral("Sales grew every month this quarter: **120** in January, **135** in February "
                                      "and **160** in March. The chart is below.");
            }, message);
        }
        // Must come after the steps are added: with an empty list play() returns at once and
        // nothing would start it again.
        run->play();
    }

    // Sends one question with three options. Two are objects with a label and a description, the
    // third is a bare string, so the client has to read both forms.
    void askColour(Run &run, const QString &questionID)
    {
        const QJsonObject question{
            {QStringLiteral("id"), questionID},
            {QStringLiteral("sessionKey"), run.sessionKey},
            {QStringLiteral("runId"), run.id},
            {QStringLiteral("createdAtMs"), QDateTime::currentMSecsSinceEpoch()},
            {QStringLiteral("status"), QStringLiteral("pending")},
            {QStringLiteral("questions"),
             QJsonArray{QJsonObject{
                 {QStringLiteral("questionId"), QStringLiteral("colour")},
                 {QStringLiteral("header"), QStringLiteral("Chart")},
                 {QStringLiteral("question"), QStringLiteral("Which colour should the bars be?")},
                 {QStringLiteral("options"),
                  QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("Blue")},
                                         {QStringLiteral("description"), QStringLiteral("Matches the quarterly report")}},
                             QJsonObject{{QStringLiteral("label"), QStringLiteral("Green")},
                                         {QStringLiteral("description"), QStringLiteral("Reads as growth")}},
                             QStringLiteral("Orange")}}}}}};
        // Stored before the event is sent, so a client that reacts with "question.get" or
        // "question.resolve" finds it.
        m_questions.insert(questionID, question);
        // Lets resolve() find the run to go on with, since the request names just the question.
        m_questionRuns.insert(questionID, run.id);
        m_gateway.sendEvent(QStringLiteral("question.requested"), question);
    }

    // Checks the question, records the colour, marks it answered, tells the clients, and lets the
    // run go on last. The colour must be stored before the resume, because the answer's steps read
    // it.
    void resolve(const FakeOpenClawCall &call)
    {
        print(QStringLiteral("resolve: %1").arg(compact(call.params)));
        const QString id = member(call.params, "id");
        auto found = m_questions.find(id);
        if (found == m_questions.end()) {
            call.error(QStringLiteral("NOT_FOUND"), QStringLiteral("no such question"));
            return;
        }
        // A second answer is refused, which also makes sure that a run is resumed once per
        // question and does not get two chains of timers.
        if (found->value(QStringLiteral("status")).toString() != QLatin1String("pending")) {
            call.error(QStringLiteral("INVALID_REQUEST"), QStringLiteral("question is no longer pending"));
            return;
        }
        const QJsonValue answers = call.params.toObject().value(QStringLiteral("answers"));
        // Params such as {"answers":{"answers":{"colour":["Blue"]}}} give "blue". Only the first
        // entry counts, and it need not be one of the options offered. If a level is missing, the
        // array is empty and the text says "as asked".
        const QJsonArray colour = answers.toObject().value(QStringLiteral("answers")).toObject().value(QStringLiteral("colour")).toArray();
        m_chosen.insert(id, colour.isEmpty() ? QStringLiteral("as asked") : colour.first().toString().toLower());
        // Changes the stored question through the iterator, so later lists leave it out and
        // "question.get" shows the answers.
        found->insert(QStringLiteral("status"), QStringLiteral("answered"));
        found->insert(QStringLiteral("answers"), answers);
        const QJsonObject settled{{QStringLiteral("id"), id}, {QStringLiteral("status"), QStringLiteral("answered")}, {QStringLiteral("answers"), answers}};
        call.ok(settled);
        // After the reply to the client that answered, the same object goes to all established
        // clients, so others can close the question too.
        m_gateway.sendEvent(QStringLiteral("question.resolved"), settled);
        // Harmless for a run aborted while it waited: play() sees `stopped` and returns.
        if (const auto run = m_runs.value(m_questionRuns.value(id)))
            run->resume();
    }

    FakeOpenClawGateway &m_gateway;
    FakeOpenClawCron m_cron;
    // Rows of the sessions created here; those of cron runs are kept by m_cron.
    QJsonArray m_sessions;
    // Messages by session key, written when a run finishes; an aborted run leaves none.
    QHash<QString, QJsonArray> m_history;
    // Finished runs stay in here. Removing one would break the references its steps and timers
    // hold.
    QHash<QString, std::shared_ptr<Run>> m_runs;
    QHash<QString, QJsonObject> m_questions;
    QHash<QString, QString> m_questionRuns;
    // The colour in lower case by question id, written by resolve() and read by the answer's text.
    QHash<QString, QString> m_chosen;
    // Raised before use, so the first run is run-1; its question takes the same number.
    int m_runCount = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // A missing argument, one that is no number and one above 65535 all convert to 0, which takes
    // a free port.
    FakeOpenClawGateway gateway(nullptr, arguments.value(1).toUShort());
    // "@/tmp/token" names a file that is read again at each connect; other text is the token
    // itself. Without the argument an empty token is expected.
    if (arguments.value(2).startsWith(QLatin1Char('@')))
        gateway.tokenFile = arguments.value(2).mid(1);
    else
        gateway.token = arguments.value(2);
    // Port 0 after construction means that listening failed, since a free port would have its real
    // number by now.
    if (gateway.port() == 0) {
        QTextStream(stderr) << "could not listen\n";
        return 1;
    }
    // Declared after the gateway it refers to, so it is destroyed first. Its handlers are in place
    // before exec() lets the first request in.
    TryGateway served(gateway);
    // Printed once the port is known and before the event loop runs, so no request line can come
    // ahead of it.
    print(gateway.endpoint());
    return app.exec();
}
