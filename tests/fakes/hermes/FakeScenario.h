#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The scripted half of a fake agent that speaks JSON lines over its standard
// streams. It reads a scenario from a JSON file in the folder an environment
// variable names, logs how it was started and every request line to a log
// file beside it, and answers each request by running the actions the
// scenario lists for its "method".
//
// Scenario:
//   { "start":   [actions],                run before the first request
//     "methods": { "<method>": [actions] }, run for each request of the method
//     "end":     [actions],               run when standard input closes
//     "responses": { "<id>": [actions] } } run when the answer to the fake's
//                                          own request "<id>" comes
// A method may instead list its calls: {"calls": [[actions], [actions], ...]}
// runs the first list for the first request, the second for the second, and
// the last one for every request after that.
// Actions (objects; the first known key decides):
//   {"reply": value, "to": "<method>"?}    JSON-RPC result for this request, or
//                                          for the oldest unanswered one of "to"
//   {"error": {...}, "to": "<method>"?}    JSON-RPC error object, likewise
//   {"line": value}                        the value as one compact line
//   {"raw": "text"}                        the text as it stands, no line feed
//   {"repeat": "text", "count": n}         the text n times, no line feed
//   {"stderr": "text"}                     the text on standard error
//   {"pauseMs": n}                         waits n milliseconds (a paced stream)
//   {"exit": code}                         ends the process with the code
//   {"request": "<method>", "id": value, "params": {...}?}
//                                          a JSON-RPC request of the fake's own
// Anything else goes to the program's own action handler first.
//
// Log lines: "argument: ", "directory: ", "environment: NAME=value" (sorted),
// "pid: " and "request: " followed by each request line as received, and
// "response: " followed by each line answering one of the fake's requests.
class FakeScenario
{
public:
    // Answers true when it handled the action.
    using ActionHandler = std::function<bool(const QJsonObject &action, FakeScenario &scenario)>;

    // Where the fake's output goes instead of standard output.
    using Output = std::function<void(const QByteArray &bytes)>;

    FakeScenario(QString homeVariable, QString scenarioFileName, QString logFileName);

    // Runs the whole scenario over standard input and output; the return
    // value is the exit code.
    int run(const QStringList &arguments, const ActionHandler &handler);

    // The pieces of run(), for a fake that serves requests another way:
    // reads the scenario and logs how it was started; runs the "start"
    // actions; answers one request line; runs the "end" actions.
    void begin(const QStringList &arguments);
    void runStart(const ActionHandler &handler);
    void receive(const QByteArray &line, const ActionHandler &handler);
    void runEnd(const ActionHandler &handler);
    // Set, output goes here instead of standard output.
    void setOutput(Output output) { m_output = std::move(output); }
    // The exit code an "exit" action asked for.
    [[nodiscard]] std::optional<int> exitCode() const { return m_exitCode; }
    [[nodiscard]] const QJsonObject &scenario() const { return m_scenario; }
    [[nodiscard]] const QString &home() const { return m_home; }

    void writeLine(const QJsonValue &value);
    void writeRaw(const QByteArray &bytes);
    // Appends one line to the log.
    void log(const QString &line);

    // The id of the request being answered, if it had one.
    [[nodiscard]] std::optional<QJsonValue> currentID() const { return m_currentID; }

private:
    static QJsonArray actionsForCall(const QJsonValue &method, qsizetype call);
    void runActions(const QJsonArray &actions, const ActionHandler &handler);
    void reply(const QJsonObject &action, const QString &member);

    const QString m_homeVariable;
    const QString m_scenarioFileName;
    const QString m_logFileName;
    QString m_home;
    QJsonObject m_scenario;
    std::optional<QJsonValue> m_currentID;
    // Requests answered by no action yet, oldest first, per method.
    QHash<QString, QList<QJsonValue>> m_unanswered;
    // Requests seen so far, per method.
    QHash<QString, qsizetype> m_calls;
    QString m_currentMethod;
    std::optional<int> m_exitCode;
    Output m_output;
};
