// Seeds the standard defaults of a scratch session with one omp bot of this
// computer served by the fake omp agent, for a person's run of the app:
//   nemba_seed_omp_bot <fake-omp-program> <home> [--slow]
// Writes the roster entry "try-omp", its launch record (the fake as omp, the
// project folder "<home>/site") and the fake's scenario in the bot's state
// folder: a reply that streams text, reads a file and asks which place to
// deploy to; the answer finishes the turn. With --slow every reply is text
// alone, a few words every 200 ms for about twelve seconds, as omp streams a
// long answer. The fake logs every line it reads
// to "<home>/fake-omp.log" and how it was started to "<home>/fake-omp-launch.log".

#include "GatewayAgentStore.h"
#include "InMemoryCredentialStore.h"
#include "OmpAgentState.h"
#include "OmpLaunch.h"

#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

namespace {

QJsonObject frame(const char *type, QJsonObject members = {})
{
    members.insert(QStringLiteral("type"), QString::fromUtf8(type));
    return members;
}

QJsonObject textDelta(const QString &text)
{
    return frame("message_update",
                 {{"assistantMessageEvent", QJsonObject{{"type", "text_delta"}, {"delta", text}}}});
}

// A long reply of text deltas, a few words every 200 ms.
QJsonArray slowReply()
{
    QJsonArray lines;
    for (int sentence = 1; sentence <= 12; ++sentence) {
        const QString text = QStringLiteral("Sentence %1 of a slow reply, written a few words at a time. ").arg(sentence);
        const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype at = 0; at < words.size(); at += 3) {
            lines.append(textDelta(words.mid(at, 3).join(QLatin1Char(' ')) + QLatin1Char(' ')));
            lines.append(QJsonObject{{"$pauseMs", 200}});
        }
        if (sentence % 4 == 0)
            lines.append(textDelta(QStringLiteral("\n\n")));
    }
    lines.append(frame("agent_end"));
    return lines;
}

QJsonObject scenario(const QString &home, bool slow)
{
    const QJsonObject model{{"provider", "anthropic"}, {"id", "claude-x"}};
    const QJsonObject models{
        {"models", QJsonArray{QJsonObject{{"provider", "anthropic"}, {"id", "claude-x"}, {"name", "Claude X"},
                                          {"reasoning", true}}}}};
    const QJsonObject readArgs{{"path", "site/deploy.md"}};
    const QJsonObject readResult{
        {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", "Targets: staging, production"}}}}};
    const QJsonArray turn{
        textDelta("Let me check the deploy notes. "),
        frame("tool_execution_start", {{"toolCallId", "t1"}, {"toolName", "read"}, {"args", readArgs}}),
        frame("tool_execution_end",
              {{"toolCallId", "t1"}, {"toolName", "read"}, {"args", readArgs}, {"result", readResult}}),
        textDelta("The notes name two targets."),
        frame("extension_ui_request", {{"id", "q1"},
                                       {"method", "select"},
                                       {"title", "Where should I deploy?"},
                                       {"options", QJsonArray{"staging", "production"}}}),
    };
    const QJsonArray answered{textDelta("\n\nDeployed to the chosen target."), frame("agent_end")};
    const QJsonObject commands{
        {"get_available_models", QJsonArray{QJsonObject{{"data", models}}}},
        {"prompt", QJsonArray{QJsonObject{{"after", slow ? slowReply() : turn}}}},
        {"extension_ui_response", QJsonArray{QJsonObject{{"after", answered}}}},
    };
    return {{"log", home + QStringLiteral("/fake-omp.log")},
            {"launchLog", home + QStringLiteral("/fake-omp-launch.log")},
            {"sessions", true},
            {"model", model},
            {"commands", commands}};
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    using namespace nemba;
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const bool slow = arguments.size() == 4 && arguments.at(3) == QLatin1String("--slow");
    if (arguments.size() != 3 && !slow) {
        std::fputs("usage: nemba_seed_omp_bot <fake-omp-program> <home> [--slow]\n", stderr);
        return 2;
    }
    const QString program = QDir(arguments.at(1)).absolutePath();
    const QString home = QDir(arguments.at(2)).absolutePath();
    const QString project = home + QStringLiteral("/site");
    const QString id = QStringLiteral("try-omp");
    // The same folder the app's start-up gives omp agents in a person's session.
    const QString stateFolder = *OmpAgentState::agentFolder(OmpAgentState::defaultRoot(), id);
    if (!QDir().mkpath(project) || !QDir().mkpath(stateFolder)
        || !writeFile(project + QStringLiteral("/deploy.md"), "Targets: staging, production\n")
        || !writeFile(stateFolder + QStringLiteral("/fake-omp.json"), QJsonDocument(scenario(home, slow)).toJson())) {
        std::fputs("could not write the fake's files\n", stderr);
        return 1;
    }

    UserDefaults &defaults = UserDefaults::standard();
    GatewayAgentStore roster(defaults, std::make_shared<InMemoryCredentialStore>());
    if (!roster.agent(id))
        roster.add(GatewayAgent{id, QStringLiteral("omp"), QStringLiteral("OMP — site"), QString(),
                                QStringLiteral("Builds and deploys the site"), QString(), std::nullopt, std::nullopt},
                   QString());
    try {
        OmpLaunchStore(defaults).save(program, project, id);
    } catch (...) {
        std::fputs("could not save the launch record\n", stderr);
        return 1;
    }
    (void)defaults.synchronize();
    std::printf("seeded %s: omp state in %s, project %s\n", qPrintable(id), qPrintable(stateFolder),
                qPrintable(project));
    return 0;
}
