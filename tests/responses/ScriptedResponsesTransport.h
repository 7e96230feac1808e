/*
 * Builds Responses values from short JSON or plain arguments, and stands in for the network with a
 * transport that a test drives through its public fields. A test fills in the replies and
 * failures, lets the code under test make its calls, then reads the recording lists. Calls that
 * are recorded are recorded before a scripted failure is thrown, so a failed request still shows
 * up. A capability request behind a gate and a stream held open share one cancellable wait.
 */
#pragma once

#include "transport/ResponsesTransport.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/async/Cancellation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace nemba::test {

// A stream event from JSON; "sequence_number" and a response's "output" and
// "metadata" may be left out.
inline ResponseStreamEvent streamEvent(const QByteArray &json)
{
    // Text that does not parse gives an empty object here, so the decoder then sees nothing but
    // the default sequence number.
    QJsonObject object = QJsonDocument::fromJson(json).object();
    if (!object.contains(QStringLiteral("sequence_number")))
        object.insert(QStringLiteral("sequence_number"), 0);
    if (object.value(QStringLiteral("response")).isObject()) {
        QJsonObject response = object.value(QStringLiteral("response")).toObject();
        if (!response.contains(QStringLiteral("output")))
            response.insert(QStringLiteral("output"), QJsonArray());
        if (!response.contains(QStringLiteral("metadata")))
            response.insert(QStringLiteral("metadata"), QJsonObject());
        // toObject() returned a copy, so the defaults reach the decoder only once that copy is put
        // back.
        object.insert(QStringLiteral("response"), response);
    }
    return JsonNode(object).decode<ResponseStreamEvent>();
}

// The response of a "response.completed" event written as JSON.
inline OpenResponse openResponse(const QByteArray &json)
{
    // The text is spliced in as it stands and must be one whole JSON object: {"id":"r"} becomes
    // {"type":"response.completed","response":{"id":"r"}}. Going through streamEvent() fills in
    // "output" and "metadata"; the dereference below relies on the event having a response.
    const QByteArray event = QByteArray(R"({"type":"response.completed","response":)") + json + "}";
    return *streamEvent(event).response;
}

// Unlike streamEvent(), this fills in no defaults, so the JSON must hold every field the decoder
// requires.
inline ResponseItem responseItem(const QByteArray &json)
{
    return decodeJson<ResponseItem>(json);
}

inline NembaModel model(const QString &id)
{
    NembaModel model;
    model.id = id;
    model.name = id;
    return model;
}

// Lists one model per ID in the given order, each named after its ID. The default model is not
// checked against that list, so a test can name one that is not offered.
inline NembaCapabilities capabilitiesWith(const QStringList &modelIDs, std::optional<QString> defaultModelID = {},
                                          QMap<QString, bool> features = {})
{
    NembaCapabilities capabilities;
    capabilities.object = QStringLiteral("nemba:capabilities");
    capabilities.agentID = QStringLiteral("agent");
    capabilities.defaultModelID = std::move(defaultModelID);
    for (const QString &id : modelIDs)
        capabilities.models.append(model(id));
    capabilities.features = std::move(features);
    return capabilities;
}

// A transport that answers from a script and records what it was asked.
class ScriptedResponsesTransport final : public ResponsesTransport
{
public:
    struct Upload
    {
        QByteArray data;
        QString fileName;
        QString mimeType;
        QString agentID;
    };
    struct ResponseRequest
    {
        ResponseCreate request;
        QString sessionID;
        QString idempotencyKey;
    };

    // Capabilities: each request takes the next reply, the last one repeats.
    QList<NembaCapabilities> capabilityReplies{capabilitiesWith({QStringLiteral("m1")})};
    // In this and the other failure fields, null means the call succeeds. A set failure stays set,
    // so later calls throw it too until the test clears it.
    std::exception_ptr capabilityFailure;
    // While set and unresolved, a capability request waits for it.
    std::optional<AsyncResult<void>> capabilityGate;
    // Counted before the gate, so a test can see a request that is still waiting.
    int capabilityRequests = 0;

    QList<NembaSession> sessions;
    std::exception_ptr listFailure;
    // One entry per listSessions() call, nullopt where the caller gave no origin.
    QList<std::optional<QString>> listedOrigins;

    QList<std::pair<NembaSessionCreate, QString>> createdSessions;
    QList<Upload> uploads;

    // The stream: these events, then `finalResponse`; with `holdOpen` the
    // stream instead stays open after the events until cancelled.
    QList<ResponseStreamEvent> events;
    OpenResponse finalResponse = openResponse(R"({"id":"resp","status":"completed"})");
    // Thrown after the scripted events have been delivered, in place of the final response.
    std::exception_ptr streamFailure;
    bool holdOpen = false;
    QList<ResponseRequest> responseRequests;
    QList<std::pair<QString, QString>> cancelledResponses;
    bool managed = false;

    // History, renames, routines and downloads.
    QList<ResponseItem> items;
    QList<std::pair<QString, QString>> renamedSessions;
    QList<NembaRoutine> routineList;
    std::exception_ptr routineFailure;
    QList<std::pair<QString, FileRepresentation>> downloads;

    QCoro::Task<NembaCapabilities> capabilities(QString, CancellationToken token) override
    {
        ++capabilityRequests;
        // With two replies, requests 1, 2 and 3 take indexes 0, 1 and 1. The list must keep at
        // least one reply, as an empty one would give index -1.
        const int index = std::min<int>(capabilityRequests, int(capabilityReplies.size())) - 1;
        // Taken before the wait, so changing the script while the request is held does not change
        // its answer.
        const NembaCapabilities reply = capabilityReplies.at(index);
        if (capabilityGate)
            co_await untilGate(*capabilityGate, token);
        // Read after the wait, so a failure set while the request is held still applies.
        if (capabilityFailure)
            std::rethrow_exception(capabilityFailure);
        co_return reply;
    }
    QCoro::Task<QList<NembaSession>> listSessions(QString, std::optional<QString> origin, CancellationToken) override
    {
        listedOrigins.append(origin);
        if (listFailure)
            std::rethrow_exception(listFailure);
        // Copies: QCoro moves from a non-const lvalue given to co_return.
        co_return QList<NembaSession>(sessions);
    }
    QCoro::Task<NembaSession> createSession(NembaSessionCreate request, QString key, CancellationToken) override
    {
        createdSessions.append({request, key});
        NembaSession session;
        // The size already counts this request, so IDs run "s1", "s2" and so on. The new session
        // is not added to `sessions`; a test that wants it listed adds it there.
        session.id = QStringLiteral("s%1").arg(createdSessions.size());
        session.agentID = request.agentID;
        session.title = request.title.value_or(QString());
        session.origin = request.origin;
        co_return session;
    }
    QCoro::Task<NembaSession> updateSession(QString sessionID, QString title, CancellationToken) override
    {
        renamedSessions.append({sessionID, title});
        // The returned session is blank: the new title is found only in `renamedSessions`.
        co_return NembaSession{};
    }
    QCoro::Task<> deleteSession(QString, CancellationToken) override { co_return; }
    QCoro::Task<QList<ResponseItem>> sessionItems(QString, CancellationToken) override
    {
        co_return QList<ResponseItem>(items);
    }
    QCoro::Task<QList<NembaRoutine>> routines(QString, CancellationToken) override
    {
        if (routineFailure)
            std::rethrow_exception(routineFailure);
        co_return QList<NembaRoutine>(routineList);
    }
    QCoro::Task<NembaFile> uploadFile(QByteArray data, QString fileName, QString mimeType, QString agentID,
                                      CancellationToken) override
    {
        uploads.append({data, fileName, mimeType, agentID});
        // Numbered like the sessions, from "file-1"; the size is the byte count of the data passed
        // in.
        co_return NembaFile{QStringLiteral("file-%1").arg(uploads.size()), fileName, mimeType, data.size()};
    }
    using ResponsesTransport::downloadFile;
    QCoro::Task<QByteArray> downloadFile(QString fileID, FileRepresentation representation, CancellationToken) override
    {
        downloads.append({fileID, representation});
        // The content names its file, "file-1" giving "bytes of file-1", so a test can tell which
        // one was fetched. The representation shows only in `downloads`.
        co_return "bytes of " + fileID.toUtf8();
    }
    QCoro::Task<OpenResponse> createResponse(ResponseCreate request, QString sessionID, QString idempotencyKey,
                                             ResponseEventHandler onEvent, CancellationToken token) override
    {
        responseRequests.append({request, sessionID, idempotencyKey});
        for (const ResponseStreamEvent &event : std::as_const(events)) {
            // Checked before each event, so a cancel made while one is being handled keeps the
            // next from being delivered.
            token.throwIfCancelled();
            co_await onEvent(event);
        }
        if (holdOpen) {
            // Nothing resolves this local result, so the wait ends only through the token, by
            // throwing; `streamFailure` and `finalResponse` are then not reached.
            AsyncResult<void> cancelled;
            co_await untilGate(cancelled, token);
        }
        if (streamFailure)
            std::rethrow_exception(streamFailure);
        co_return OpenResponse(finalResponse);
    }
    QCoro::Task<> cancelResponse(QString responseID, QString sessionID, CancellationToken) override
    {
        cancelledResponses.append({responseID, sessionID});
        co_return;
    }
    bool isManaged() const override { return managed; }

private:
    // Waits for `gate`; a cancelled token ends the wait with CancellationError.
    static QCoro::Task<> untilGate(AsyncResult<void> gate, CancellationToken token)
    {
        {
            // The lambda's copy must share its result with `gate`, or failing it would not end the
            // wait below. The registration is held in a variable so that it lasts across the wait.
            const auto registration
                = token.onCancel([gate] { gate.fail(std::make_exception_ptr(CancellationError())); });
            co_await gate;
        }
    }
};

} // namespace nemba::test
