#pragma once

#include "transport/ResponsesTransport.h"

#include "BackendError.h"
#include "BackendKind.h"
#include "foundation/data/Json.h"
#include "foundation/time/Clock.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace nemba {

class HTTPError;
class HTTPReplyReader;
class HttpClient;
struct HttpRequest;

// The transport of a direct bot: the Responses operations over HTTP or HTTPS
// to one endpoint, with the Nemba extension under "/v1/nemba/..." where the
// endpoint offers it and sessions kept in memory where it does not. Lives on
// one thread; operations interleave at their network waits. It must outlive
// the operations it runs.
class HTTPResponsesTransport final : public ResponsesTransport
{
public:
    struct Options
    {
        // Qt's transfer time-out: the longest a request may go without progress.
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
        // The longest one whole transfer may take, a streamed response included.
        std::chrono::milliseconds resourceTimeout = std::chrono::hours(4);
        // Fresh UUIDs for form boundaries and local session ids.
        std::function<QUuid()> makeUUID = [] { return QUuid::createUuid(); };
        // The current time, for local sessions.
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
        // Paces the refresh of a plain endpoint's models; the system clock when none.
        const Clock *clock = nullptr;
    };

    // The largest file an upload sends and a download reads, and the largest
    // reply body read whole.
    static constexpr qint64 fileLimit = 104'857'600;
    static constexpr qint64 replyLimit = 104'857'600;
    // Only a summary of an error body is kept; past this the body is not read.
    static constexpr qint64 errorBodyLimit = 1024 * 1024;
    // Listings follow at most this many pages (100 items asked per page).
    static constexpr int pageLimit = 1000;
    // The reply buffers at most this much of a streamed response while the
    // event handler runs, so a slow handler slows the stream.
    static constexpr qint64 streamReadBuffer = 64 * 1024;
    // Local create requests remembered for idempotent replays.
    static constexpr qsizetype localCreateMemory = 256;
    // A plain endpoint's models are asked for again at most this often.
    static constexpr std::chrono::seconds modelRefreshInterval{60};
    // Ids of sessions that exist only in a transport; never sent to the endpoint.
    static inline const QString localSessionPrefix = QStringLiteral("nemba_local_");

    // Fails with BackendError::invalidEndpoint unless the endpoint is http or
    // https (any case) with a host.
    HTTPResponsesTransport(QUrl endpoint, QString apiKey, const BackendKind &kind);
    HTTPResponsesTransport(QUrl endpoint, QString apiKey, const BackendKind &kind, Options options);
    ~HTTPResponsesTransport() override;

    [[nodiscard]] QCoro::Task<NembaCapabilities> capabilities(QString agentID,
                                                              CancellationToken cancellation = {}) override;
    // On a plain endpoint one authenticated GET "/v1/models", whatever was
    // learnt before: a refused key fails with keyRefused, a network failure
    // passes on, any other answer proves the endpoint is there. Otherwise as
    // capabilities, except that a refused key on the first discovery also
    // fails with keyRefused.
    [[nodiscard]] QCoro::Task<NembaCapabilities> connectionCheck(QString agentID,
                                                                 CancellationToken cancellation = {}) override;

    [[nodiscard]] QCoro::Task<QList<NembaSession>> listSessions(QString agentID, std::optional<QString> origin,
                                                                CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<NembaSession> createSession(NembaSessionCreate request, QString idempotencyKey,
                                                          CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<NembaSession> updateSession(QString sessionID, QString title,
                                                          CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<> deleteSession(QString sessionID, CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<QList<ResponseItem>> sessionItems(QString sessionID,
                                                                CancellationToken cancellation = {}) override;

    [[nodiscard]] QCoro::Task<QList<NembaRoutine>> routines(QString agentID,
                                                            CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<NembaRoutine> createRoutine(QString agentID, NembaRoutineDraft draft,
                                                          CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<NembaRoutine> updateRoutine(QString agentID, QString routineID, NembaRoutineDraft draft,
                                                          CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<NembaRoutine> setRoutineEnabled(QString agentID, QString routineID, bool enabled,
                                                              CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<NembaRoutineRun> runRoutine(QString agentID, QString routineID,
                                                          CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<> deleteRoutine(QString agentID, QString routineID,
                                              CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<QList<NembaRoutineRun>> routineRuns(QString agentID, QString routineID, qint64 limit,
                                                                  CancellationToken cancellation = {}) override;

    [[nodiscard]] QCoro::Task<NembaFile> uploadFile(QByteArray data, QString fileName, QString mimeType,
                                                    QString agentID, CancellationToken cancellation = {}) override;
    using ResponsesTransport::downloadFile;
    [[nodiscard]] QCoro::Task<QByteArray> downloadFile(QString fileID, FileRepresentation representation,
                                                       CancellationToken cancellation = {}) override;

    [[nodiscard]] QCoro::Task<OpenResponse> createResponse(ResponseCreate request, QString sessionID,
                                                           QString idempotencyKey, ResponseEventHandler onEvent,
                                                           CancellationToken cancellation = {}) override;
    [[nodiscard]] QCoro::Task<> cancelResponse(QString responseID, QString sessionID,
                                               CancellationToken cancellation = {}) override;

    // A plain endpoint and a local session have no pending questions: none,
    // without a request. Otherwise refused as every transport does.
    [[nodiscard]] QCoro::Task<QList<BackendInteraction>> pendingInteractions(
        QString sessionID, CancellationToken cancellation = {}) override;

    [[nodiscard]] bool isManaged() const override { return false; }
    void continueResponseChain(const QString &sessionID, const QString &responseID) override;
    void forgetResponseChain(const QString &sessionID) override;
    // A plain endpoint: the transport keeps every session itself.
    [[nodiscard]] bool keepsSessionsLocally() const override { return m_hasNemba == false; }

    // What discovery learnt: none while unknown.
    [[nodiscard]] std::optional<bool> hasNemba() const { return m_hasNemba; }
    [[nodiscard]] const std::optional<QString> &nembaAgentID() const { return m_nembaAgentID; }

    // The failure of a request the endpoint refused for its key (401 or 403).
    [[nodiscard]] static BackendError keyRefused(int status);

private:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    using Query = QList<std::pair<QString, QString>>;

    // Who made a local session: the caller's agent id and idempotency key.
    struct LocalSessionRequestKey
    {
        QString agentID;
        QString idempotencyKey;

        friend bool operator==(const LocalSessionRequestKey &, const LocalSessionRequestKey &) = default;
        friend size_t qHash(const LocalSessionRequestKey &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.agentID, key.idempotencyKey);
        }
    };

    // A request body with its media type.
    struct Body
    {
        QByteArray contentType;
        QByteArray bytes;
    };

    template<typename T>
    [[nodiscard]] static T decodeBody(const QByteArray &body)
    {
        const JsonDateScope dates(JsonDateCoding::iso8601OrSecondsSince1970);
        return decodeJson<T>(body);
    }
    [[nodiscard]] static Body jsonBody(const QJsonValue &value);
    template<typename T>
    [[nodiscard]] static Body jsonBody(const T &record)
    {
        const JsonDateScope dates(JsonDateCoding::iso8601OrSecondsSince1970);
        return jsonBody(toJsonValue(record));
    }

    // The summary of an error body: its message or text, "Request failed."
    // for a body that is not UTF-8 or was not read whole (none).
    [[nodiscard]] static QString errorSummary(const std::optional<QByteArray> &body);
    // The failure for a status outside 2xx. Where its sentence cannot say what
    // happened (a redirect not followed, a reply without a body), the log does.
    [[nodiscard]] static HTTPError statusError(const HTTPReplyReader &reader, int status, const QString &summary);
    // An id as one path segment: everything but ASCII letters, digits and
    // "-._~" percent-encoded from UTF-8, so "/" becomes %2F.
    [[nodiscard]] static QString pathSegment(const QString &id);

    [[nodiscard]] HttpRequest makeRequest(const QString &path, const Query &query, const Headers &headers) const;
    [[nodiscard]] std::unique_ptr<HTTPReplyReader> start(HttpRequest request, const QByteArray &method,
                                                         const std::optional<Body> &body,
                                                         const CancellationToken &cancellation);
    // Checks the reply and reads its body whole: a status outside 2xx fails
    // with HTTPError, a body longer than `limit` with `tooLarge`.
    [[nodiscard]] QCoro::Task<QByteArray> receive(HTTPReplyReader &reader, qint64 limit, BackendError tooLarge);
    // Sends and reads the reply body whole (at most replyLimit bytes).
    [[nodiscard]] QCoro::Task<QByteArray> send(QByteArray method, QString path, Query query, Headers headers,
                                          std::optional<Body> body, CancellationToken cancellation);
    // A status outside 2xx fails with HTTPError "Request failed."; the body is not read.
    [[nodiscard]] QCoro::Task<> sendIgnoringBody(QByteArray method, QString path, Headers headers,
                                                 CancellationToken cancellation);

    [[nodiscard]] QString effectiveAgentID(const QString &agentID) const { return m_nembaAgentID.value_or(agentID); }
    [[nodiscard]] NembaCapabilities describedEndpoint(const QString &agentID, QList<NembaModel> models) const;
    [[nodiscard]] NembaCapabilities fallbackDescription(const QString &agentID) const;
    // The models a plain endpoint listed last, else the fallback description.
    [[nodiscard]] NembaCapabilities plainDescription(const QString &agentID) const;
    // Discovery again, keeping the last models when it finds none.
    [[nodiscard]] QCoro::Task<> refreshModels(CancellationToken cancellation);
    [[nodiscard]] static QList<NembaModel> listedModels(const QJsonValue &listing);
    // Only the plain path leaves out what a strict server refuses: members
    // holding their default value.
    [[nodiscard]] static Body responseBody(const ResponseCreate &request, std::optional<bool> hasNemba);
    // The same, written on a worker thread.
    [[nodiscard]] static QCoro::Task<Body> responseBodyOffThread(ResponseCreate request, std::optional<bool> hasNemba);
    [[nodiscard]] bool isLocalSession(const QString &sessionID) const;
    [[nodiscard]] const Clock &clock() const { return m_options.clock ? *m_options.clock : Clock::system(); }
    [[nodiscard]] QCoro::Task<> probeResponses(CancellationToken cancellation);
    [[nodiscard]] QCoro::Task<QList<NembaModel>> discoverModels(CancellationToken cancellation);
    [[nodiscard]] QCoro::Task<std::optional<QJsonValue>> tolerantGet(QString path, CancellationToken cancellation);
    [[nodiscard]] QCoro::Task<> requireRoutineManagement(QString agentID, CancellationToken cancellation);
    [[nodiscard]] NembaSession createLocalSession(const NembaSessionCreate &request, const QString &idempotencyKey);

    const QUrl m_endpoint;
    const QString m_apiKey;
    const std::optional<QString> m_fallbackModel;
    const bool m_requiresNembaSessions;
    const Options m_options;
    std::unique_ptr<HttpClient> m_http;
    std::optional<bool> m_hasNemba;
    std::optional<QString> m_nembaAgentID;
    QHash<QString, NembaSession> m_localSessions;
    QHash<LocalSessionRequestKey, QString> m_localSessionCreates;
    QList<LocalSessionRequestKey> m_localSessionCreateOrder;
    QHash<QString, QString> m_responseHeads;
    // What a plain endpoint listed last, and when it was asked.
    QList<NembaModel> m_models;
    std::optional<Instant> m_modelsAskedAt;
    // Optional routes the endpoint refused (404 or 405): not asked again.
    QSet<QString> m_refusedRoutes;
};

} // namespace nemba
