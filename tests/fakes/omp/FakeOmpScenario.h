#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// What the fake omp agent does, read from a JSON scenario file:
//
// {
//   "log": "<path>",          every line read is appended here, one per line
//   "pidFile": "<path>",      optional: the fake's pid, then its child's
//   "spawnChild": true,       optional: starts a long "sleep" in its process group
//   "stubbornDescendants": true, optional: two sleeps that ignore SIGTERM, in its
//                             group and in a session of their own (pids after the child's)
//   "ready": {...},           optional: members replacing the default ready frame's
//   "start": [line, ...],     optional: replaces everything printed at start
//   "commands": {"<type>": [step, ...]},
//   "launchLog": "<path>",    optional: {"arguments", "environment", "cwd"} of this run, one line per run
//   "exitAtStart": <code>,    optional: after the start lines, exit with this status
//   "noModels": true,         optional: as omp with no model configured: its reason and advice
//                             on standard error, nothing on standard output, exit 1
//   "sessions": true,         optional: keep sessions as omp does (below)
//   "model": {"provider", "id"}   optional: the model "get_state" reports at first
// }
//
// Asked "--version", the fake answers as the file "fake-omp-version" beside
// the path it was started by says: "exit <code>" exits with that status,
// "hang" sleeps past any limit, anything else is printed as it is (an empty
// file prints nothing). Without the file it prints "omp 0.0.0-fake" and a line end.
//
// Launched as omp is ("--mode rpc --session-dir <dir> --cwd <dir> ..."), the
// fake reads "fake-omp.json" in the folder above its session folder, or when
// there is none, the "fake-omp.json" beside the path it was started by.
//
// With "sessions", each session is a "<n>_<id>.jsonl" file under the session
// folder, and these commands, unless they have steps of their own, act on
// them: "get_state" reports the current "sessionId", "sessionFile" and
// "model"; "new_session" starts a new current session; "switch_session"
// makes the one at "sessionPath" current (refused when there is none);
// "set_session_name" names it; "set_model" changes the model;
// "get_messages" gives "messages"["<session id>"] of the scenario (empty).
// A first session is started at launch.
//
// An "extension_ui_response" line gets no reply; steps under that type play
// their "after" lines when one arrives.
//
// By default the start is what omp prints: its ready frame (versions [1, 2]),
// then unasked an "extension_ui_request", an "advisor_cost_changed" and an
// "available_commands_update".
//
// The n-th request of a type takes its n-th step, the last one repeating; a
// type without steps gets a plain successful reply. A step:
//   "reply": "normal" | "withoutId" | "none" | "hold"   (default "normal";
//            "hold" keeps the reply until a later step releases it)
//   "success", "data", "error", "code": the reply's members (success: true)
//   "releaseHeld": true      after this reply, the held ones, oldest first
//   "after": [line, ...]     printed after the reply
//   "stopMidLine": "<text>"  at the end: printed without a line feed, then exit
//   "exit": <code>           at the end: exit with this status
//
// A line is a JSON object (written compactly), a string (written as it
// stands, so "" is an empty line), or
//   {"$chunks": {frame}, "count": n, "chunkId": "<id>", "insert": {"<i>": [line, ...]}}
// which writes the frame as n "rpc_chunk" lines, the inserted lines just
// before the chunk with index i. Among the "after" lines, {"$pauseMs": n}
// writes nothing and waits n milliseconds: a reply that streams at a pace.
namespace fakeomp {

struct Step
{
    QString reply = QStringLiteral("normal");
    QJsonObject members; // success, data, error, code
    bool releaseHeld = false;
    QList<QJsonValue> after;
    std::optional<QByteArray> stopMidLine;
    std::optional<int> exitCode;
};

struct Scenario
{
    QString logPath;
    QString pidFile;
    bool spawnChild = false;
    bool stubbornDescendants = false;
    QList<QJsonValue> start;
    QMap<QString, QList<Step>> commands;
    QString launchLog;
    std::optional<int> exitAtStart;
    bool noModels = false;
    bool sessions = false;
    QJsonObject model;
    QJsonObject messages;

    // Throws std::runtime_error when the file cannot be read.
    [[nodiscard]] static Scenario read(const QString &path);
};

// The bytes of one scenario line, each output line ending in a line feed.
[[nodiscard]] QByteArray renderLine(const QJsonValue &line);

} // namespace fakeomp
