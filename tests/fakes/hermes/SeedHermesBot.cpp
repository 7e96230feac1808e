// Seeds the standard defaults of a scratch session with one Hermes bot of this
// computer served by the fake Hermes gateway, for a person's run of the app:
//   nemba_seed_hermes_bot <fake-hermes-program> <hermes-home> [requests]
// Writes the roster entry "try-hermes", its launch record and the fake's
// scenario: a reply that streams text, runs a tool, names an image and asks
// for an approval, and ends once the approval is answered. Beside them it
// leaves "brief.pdf", a file for the person to attach to the message.
// With "requests" the fake speaks today's gateway protocol instead: its turn
// streams commentary, runs a tool, then asks a question and an approval as
// requests of its own, and ends once both are answered.

#include "GatewayAgentStore.h"
#include "HermesLaunchStore.h"
#include "InMemoryCredentialStore.h"

#include "platform/UserDefaults.h"

#include <QColor>
#include <QGuiApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>

#include <cstdio>

namespace {

QJsonObject reply(QJsonValue value)
{
    return {{QStringLiteral("reply"), value}};
}

QJsonObject event(const char *type, QJsonObject payload)
{
    return {{QStringLiteral("event"), QString::fromUtf8(type)},
            {QStringLiteral("payload"), payload},
            {QStringLiteral("session_id"), QStringLiteral("h1")}};
}

QJsonObject scenario(const QString &home)
{
    const QJsonObject ok;
    const QJsonObject tool{{"tool_id", "t1"}, {"name", "web_search"}, {"summary", "Searching sales figures"}};
    QJsonObject toolDone = tool;
    toolDone.insert(QStringLiteral("result"), QStringLiteral("3 results"));
    const QJsonArray turn{
        reply(ok),
        // A reasoning model thinks aloud before it answers.
        event("reasoning.delta", {{"text", "The brief has the sales table; "}}),
        event("reasoning.delta", {{"text", "a chart of it answers best."}}),
        event("message.delta", {{"text", "Let me look that up. "}}),
        event("tool.start", tool),
        event("tool.complete", toolDone),
        event("message.delta", {{"text", QStringLiteral("Here is the chart:\n\nMEDIA:%1/chart.png\n\n").arg(home)}}),
        event("approval.request",
              {{"request_id", "a1"}, {"command", "rm -rf build"}, {"description", "Clean the build folder"},
               {"choices", QJsonArray{"once", "session", "deny"}}}),
    };
    const QJsonArray answered{reply(QJsonObject{{"resolved", 1}}), event("message.delta", {{"text", "Cleaned up."}}),
                              event("message.complete", {})};
    const QJsonObject methods{
        {"setup.status", QJsonArray{reply(QJsonObject{{"provider_configured", true}})}},
        {"model.options", QJsonArray{reply(ok)}},
        {"commands.catalog", QJsonArray{reply(ok)}},
        {"config.get", QJsonArray{reply(ok)}},
        {"session.list", QJsonArray{reply(QJsonObject{{"sessions", QJsonArray{}}})}},
        {"session.create", QJsonArray{reply(QJsonObject{{"stored_session_id", "d1"}, {"session_id", "h1"}})}},
        {"session.title", QJsonArray{reply(ok)}},
        {"session.resume", QJsonArray{reply(QJsonObject{{"session_id", "h1"}})}},
        {"session.history", QJsonArray{reply(QJsonObject{{"messages", QJsonArray{}}})}},
        {"approval.pending", QJsonArray{reply(QJsonObject{{"approvals", QJsonArray{QJsonObject{{"request_id", "a1"}}}}})}},
        {"approval.respond", answered},
        {"file.attach", QJsonArray{reply(QJsonObject{{"ref_text", "[file: brief.pdf]"}})}},
        {"image.attach", QJsonArray{reply(ok)}},
        {"image.attach_bytes", QJsonArray{reply(ok)}},
        {"cron.manage", QJsonArray{reply(QJsonObject{{"jobs", QJsonArray{}}})}},
        {"prompt.submit", turn},
    };
    return {{"start", QJsonArray{QJsonObject{{"event", "gateway.ready"}}}}, {"methods", methods}};
}

QJsonObject request(const char *method, const char *id, QJsonObject params)
{
    params.insert(QStringLiteral("session_id"), QStringLiteral("h1"));
    return {{"request", QString::fromUtf8(method)}, {"id", QString::fromUtf8(id)}, {"params", params}};
}

// Today's gateway: commentary segments, and a question and an approval it asks and waits on.
QJsonObject requestsScenario(const QString &home)
{
    QJsonObject current = scenario(home);
    const QJsonObject tool{{"tool_id", "t1"}, {"name", "terminal"}, {"preview", "git status"}};
    QJsonObject toolDone = tool;
    toolDone.insert(QStringLiteral("summary"), QStringLiteral("clean"));
    const QJsonArray turn{
        reply(QJsonObject{}),
        event("message.delta", {{"text", "Let me check the repository first."}}),
        event("message.delta", {{"text", QJsonValue::Null}}),
        event("tool.generating", {{"name", "terminal"}}),
        event("tool.start", tool),
        event("tool.complete", toolDone),
        event("message.interim", {{"text", "The tree is clean; one thing to settle before I deploy."}, {"already_streamed", false}}),
        request("clarify", "srq-question",
                {{"questions", QJsonArray{QJsonObject{{"qid", "env"}, {"question", "Where should I deploy?"},
                                                      {"choices", QJsonArray{"Staging", "Production"}}}}}}),
    };
    QJsonObject methods = current.value(QLatin1String("methods")).toObject();
    methods.insert(QStringLiteral("prompt.submit"), turn);
    current.insert(QStringLiteral("methods"), methods);
    const QJsonObject responses{
        {"srq-question", QJsonArray{request("approval", "srq-approval",
                                            {{"request_id", "queue-1"}, {"command", "./deploy.sh staging"},
                                             {"description", "Deploy the site"}, {"choices", QJsonArray{"once", "session", "deny"}}})}},
        {"srq-approval", QJsonArray{event("message.delta", {{"text", "Deployed to staging."}}),
                                    event("message.complete", {{"text", "Deployed to staging."}})}},
    };
    current.insert(QStringLiteral("responses"), responses);
    return current;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A one-page PDF with a title, the file the person attaches.
bool writeBrief(const QString &path)
{
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter;
    if (!painter.begin(&writer))
        return false;
    painter.setFont(QFont(QStringLiteral("Inter"), 20));
    painter.drawText(QRect(0, 0, writer.width(), writer.height() / 3), Qt::AlignCenter, QStringLiteral("Sales brief"));
    return painter.end();
}

} // namespace

int main(int argc, char **argv)
{
    using namespace nemba;
    // The brief's text needs fonts, so a GUI application, but never a screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const bool requests = arguments.size() == 4 && arguments.at(3) == QLatin1String("requests");
    if (arguments.size() != 3 && !requests) {
        std::fputs("usage: nemba_seed_hermes_bot <fake-hermes-program> <hermes-home> [requests]\n", stderr);
        return 2;
    }
    const QString program = arguments.at(1);
    const QString home = QDir(arguments.at(2)).absolutePath();
    QDir().mkpath(home);
    QImage chart(240, 160, QImage::Format_RGB32);
    chart.fill(QColor(0x2f, 0x6f, 0xd8));
    if (!writeFile(home + QStringLiteral("/fake-hermes.json"), QJsonDocument(requests ? requestsScenario(home) : scenario(home)).toJson())
        || !chart.save(home + QStringLiteral("/chart.png")) || !writeBrief(home + QStringLiteral("/brief.pdf"))) {
        std::fputs("could not write the fake's home\n", stderr);
        return 1;
    }

    UserDefaults &defaults = UserDefaults::standard();
    GatewayAgentStore roster(defaults, std::make_shared<InMemoryCredentialStore>());
    const QString id = QStringLiteral("try-hermes");
    if (!roster.agent(id))
        roster.add(GatewayAgent{id, QStringLiteral("hermes"), QStringLiteral("Desk Hermes"), QString(),
                                QStringLiteral("Research and charts"), QString(), std::nullopt, std::nullopt},
                   QString());
    const QJsonObject launch{{"version", 1}, {"executable", program}, {"home", home}};
    defaults.set(HermesLaunchStore::keyPrefix + id, QJsonDocument(launch).toJson(QJsonDocument::Compact));
    (void)defaults.synchronize();
    std::printf("seeded %s with %s\n", qPrintable(id), qPrintable(home));
    return 0;
}
