/*
 * Serves an in-memory collection of routines over HTTP to the harness. The returned handler
 * matches the path first and the method second: session items, then the fallback for paths outside
 * the routines prefix, then the collection, then a single routine. Its requests share one state
 * object, so a change or run made by one request shows in the answers to later ones. The helpers
 * before it build the JSON shapes that the branches send.
 */
#include "RoutineRoutes.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QUrlQuery>

#include <memory>

namespace nemba::test {

namespace {

const QByteArray routinesPath = "/v1/nemba/routines";

struct Routines
{
    // Creation order, the starting routine first; each entry is the exact JSON that clients
    // receive.
    QList<QJsonObject> routines;
    // Keyed by routine id, newest run first.
    QHash<QString, QJsonArray> runs;
    // Deleting does not lower it, so an id such as routine-2 is not handed out twice.
    int made = 0;
};

// Whole seconds: the app reads these dates strictly, without fractions.
QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// The status is derived from `enabled` here, so code that later changes one must change the other,
// as the PATCH branch does.
QJsonObject routine(const QString &id, const QString &name, const QJsonObject &timing, bool enabled)
{
    return QJsonObject{{"id", id},
                       {"name", name},
                       {"prompt", "Summarize the overnight news in three bullets."},
                       {"timing", timing},
                       {"enabled", enabled},
                       {"status", enabled ? "scheduled" : "paused"},
                       {"reports_last_run", true},
                       {"allowed_actions", QJsonArray{"edit", "pause", "resume", "run_now", "delete"}},
                       {"system_owned", false}};
}

// Takes the fixed fields from routine() and lays the draft over them. A draft that does not
// mention `enabled` counts as enabled.
QJsonObject fromDraft(const QString &id, const QJsonObject &draft)
{
    QJsonObject made = routine(id, draft.value("name").toString(), draft.value("timing").toObject(),
                               draft.value("enabled").toBool(true));
    made["prompt"] = draft.value("prompt");
    if (draft.contains("origin_session_id"))
        made["origin_session_id"] = draft.value("origin_session_id");
    return made;
}

// The picture travels inside a data: URL, so showing it needs no further request. Drawing text
// requires a running QGuiApplication.
QString pictureURL()
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor(0x2b, 0x6c, 0xb0));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("Inter"), 28, QFont::Bold));
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Headlines"));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// The paging fields are constants: the whole array goes out as one page, whatever its size.
QJsonObject list(const QJsonArray &data)
{
    return QJsonObject{{"object", "list"}, {"data", data}, {"limit", 100}, {"offset", 0}, {"has_more", false}};
}

// `type` belongs to the single content part, not to the message: input_text for the user,
// output_text for the assistant.
QJsonObject message(const QString &id, const QString &role, const QString &type, const QString &text)
{
    return QJsonObject{{"id", id},
                       {"type", "message"},
                       {"status", "completed"},
                       {"role", role},
                       {"content", QJsonArray{QJsonObject{{"type", type}, {"text", text}}}}};
}

} // namespace

FakeHttpServer::Handler routineRoutes(FakeHttpServer::Handler fallback)
{
    // Copies of the handler share this object through the pointer, and the lambda can change it
    // although its own captures are const.
    auto state = std::make_shared<Routines>();
    state->routines.append(
        routine("morning-news", "Morning news", QJsonObject{{"kind", "cron"}, {"expression", "0 9 * * *"}}, true));
    return [state, fallback = std::move(fallback)](const FakeHttpRequest &request) {
        const QByteArray path = request.path();
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // These paths lie outside the routines prefix, so they must be matched before the fallback
        // check. The session id is not looked up among the runs; each one gets the same two
        // messages.
        if (path.startsWith("/v1/nemba/sessions/run-session-") && path.endsWith("/items")) {
            const QString text = QStringLiteral("## Overnight\n\n- **Markets** opened higher\n- Rain moves east\n\n![chart](")
                + pictureURL() + QStringLiteral(")");
            return FakeHttpResponse::json(200, list(QJsonArray{
                message("u1", "user", "input_text", "Summarize the overnight news in three bullets."),
                message("a1", "assistant", "output_text", text)}));
        }
        if (!path.startsWith(routinesPath))
            return fallback(request);
        // For /v1/nemba/routines/morning-news/runs the rest splits into an empty part,
        // "morning-news" and "runs", so the id is part 1 and three parts mean a sub-resource. The
        // bare collection path gives one empty part and thus an empty id.
        const QList<QByteArray> parts = path.mid(routinesPath.size()).split('/');
        const QString id = parts.size() > 1 ? QString::fromUtf8(parts[1]) : QString();
        // The iterator stays valid for the branches below, because the one branch that appends
        // returns at once.
        const auto found = std::find_if(state->routines.begin(), state->routines.end(),
                                        [&](const QJsonObject &routine) { return routine.value("id").toString() == id; });
        if (id.isEmpty() && request.method == "GET") {
            QJsonArray data;
            for (const QJsonObject &routine : std::as_const(state->routines))
                data.append(routine);
            return FakeHttpResponse::json(200, list(data));
        }
        if (id.isEmpty() && request.method == "POST") {
            const QJsonObject made = fromDraft(QStringLiteral("routine-%1").arg(++state->made), body);
            state->routines.append(made);
            return FakeHttpResponse::json(201, made);
        }
        // The branches after this dereference `found`, so unknown ids must end here.
        if (found == state->routines.end())
            return FakeHttpResponse::empty(404);
        if (parts.size() == 3 && parts[2] == "runs" && request.method == "GET")
            return FakeHttpResponse::json(200, list(state->runs.value(id)));
        if (parts.size() == 3 && parts[2] == "run" && request.method == "POST") {
            // operator[] adds an empty array on the first run, whereas the GET above uses value()
            // and adds nothing.
            QJsonArray &runs = state->runs[id];
            // Numbered per routine: with two runs stored, the next is run-3.
            const QString runID = QStringLiteral("run-%1").arg(runs.size() + 1);
            const QJsonObject run{{"id", runID},
                                  {"routine_id", id},
                                  {"started_at", now()},
                                  {"finished_at", now()},
                                  {"outcome", "ok"},
                                  {"summary", "Three bullets and a chart"},
                                  {"session_id", QStringLiteral("run-session-") + runID}};
            runs.prepend(run);
            (*found)["last_run_at"] = now();
            (*found)["last_outcome"] = "ok";
            return FakeHttpResponse::json(200, run);
        }
        if (parts.size() == 2 && request.method == "PATCH") {
            // {"enabled": false} alone pauses the routine and leaves its prompt and timing as they
            // were. A body with any other shape is read as a whole draft that replaces the record.
            if (body.size() == 1 && body.contains("enabled")) {
                (*found)["enabled"] = body.value("enabled");
                (*found)["status"] = body.value("enabled").toBool() ? "scheduled" : "paused";
            } else {
                // A draft changes what the person edits; the run facts stay.
                QJsonObject changed = fromDraft(id, body);
                // fromDraft() starts a fresh record without these fields. They are copied only if
                // present, so a routine that has not run does not gain empty ones.
                for (const char *kept : {"last_run_at", "last_outcome"}) {
                    if (found->contains(kept))
                        changed[kept] = found->value(kept);
                }
                *found = changed;
            }
            return FakeHttpResponse::json(200, *found);
        }
        if (parts.size() == 2 && request.method == "DELETE") {
            state->routines.erase(found);
            return FakeHttpResponse::empty(204);
        }
        // A known routine with an unhandled method or sub-path ends in 404 too, rather than in the
        // fallback.
        return FakeHttpResponse::empty(404);
    };
}

} // namespace nemba::test
