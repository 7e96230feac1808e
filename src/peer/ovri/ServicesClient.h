#pragma once

#include "DiagnosticsSummary.h"
#include "EndpointId.h"
#include "TransportAddr.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/Clock.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace nemba::ovri {

class Endpoint;

// The environment variable an API secret is read from.
inline constexpr const char *servicesSecretVariable = "OVRI_SERVICES_API_SECRET";

// An unencrypted OpenSSH Ed25519 private key: its 32-byte seed.
struct SshEd25519Key
{
    QByteArray seed;
};

// Parses the PEM text of an OpenSSH private key holding one unencrypted
// Ed25519 key. Throws OvriError Internal with the parser's reason, which
// never quotes the key.
[[nodiscard]] SshEd25519Key parseOpenSshEd25519(const QString &pem);

// A checked ServicesOptions: the one credential, the name and the interval.
struct ServicesConfig
{
    struct ApiSecret
    {
        QByteArray bytes;
    };
    std::variant<ApiSecret, SshEd25519Key> credential;
    std::optional<QString> name;
    // Absent: no interval pushes.
    std::optional<std::chrono::milliseconds> metricsInterval = std::chrono::seconds(60);
};

// The full network-diagnostics report, held while one run lasts.
struct NetworkReport
{
    QString endpointId; // 64 lowercase hexadecimal digits
    std::vector<IpSocketAddress> directAddrs;
    bool hasNetReport = false;
    struct Portmap
    {
        bool upnp = false;
        bool pcp = false;
        bool natPmp = false;
    };
    std::optional<Portmap> portmap;
    QString ovriVersion;
    QString servicesVersion;
};

// What the worker makes of one request: done (with the name for a name
// read), or failed with the service's text.
struct ServicesReply
{
    std::optional<QString> name;
    std::optional<QString> failure;
};

// The worker stopped before it answered; the text is why.
class WorkerGone final : public std::exception
{
public:
    explicit WorkerGone(QString cause)
        : m_cause(std::move(cause))
        , m_utf8(m_cause.toUtf8())
    {
    }
    [[nodiscard]] QString cause() const { return m_cause; }
    [[nodiscard]] const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_cause;
    QByteArray m_utf8;
};

struct ServicesRequest
{
    struct NameRead
    {
    };
    struct Ping
    {
    };
    // `interval`: one of the background pushes, whose outcome nobody hears.
    struct PushMetrics
    {
        bool interval = false;
    };
    struct SetName
    {
        QString name;
    };
    struct SubmitReport
    {
        NetworkReport report;
    };
    using Body = std::variant<NameRead, Ping, PushMetrics, SetName, SubmitReport>;
    Body body;
    // Settled by the worker; failed with WorkerGone when it stops first.
    AsyncResult<ServicesReply> reply;
};

// The client's one worker, which owns the connection to the hosted service
// and takes the requests in order.
class ServicesWorker
{
public:
    virtual ~ServicesWorker() = default;
    // Queues the request, waiting for room; false when the worker no longer
    // takes requests.
    virtual QCoro::Task<bool> send(ServicesRequest request) = 0;
};

// Builds and starts the worker for a checked configuration; throws
// OvriError with the reason it cannot ("services build failed: " is added).
using ServicesWorkerFactory
    = std::function<std::shared_ptr<ServicesWorker>(const ServicesConfig &config, std::shared_ptr<Endpoint> endpoint)>;

// How long a diagnostics run waits for each part of its report, and the clock
// it waits on.
struct DiagnosticsTimings
{
    Clock *clock = &Clock::system();
    Duration relayWait = std::chrono::seconds(10);
    Duration netReportWait = std::chrono::seconds(10);
    Duration portmapWait = std::chrono::seconds(5);
};

// Connects one endpoint to the peer stack's hosted management service. Every
// failure is OvriError Internal whose message is its debug message.
class ServicesClient
{
public:
    // Checks the options in order (credential count, the credential, name,
    // interval) and builds the client. This platform has no client of the
    // hosted service, so a valid configuration ends in "services build
    // failed: …".
    [[nodiscard]] static QCoro::Task<std::shared_ptr<ServicesClient>> create(std::shared_ptr<Endpoint> endpoint,
                                                                            ServicesOptions options);
    // The same over a given worker: for a provider of the service, and tests.
    [[nodiscard]] static QCoro::Task<std::shared_ptr<ServicesClient>>
    create(std::shared_ptr<Endpoint> endpoint, ServicesOptions options, ServicesWorkerFactory factory,
           DiagnosticsTimings timings = {});

    // Steps 2 to 6 of create: the checked configuration, or the failure.
    [[nodiscard]] static ServicesConfig configure(const ServicesOptions &options);

    ~ServicesClient();
    ServicesClient(const ServicesClient &) = delete;
    ServicesClient &operator=(const ServicesClient &) = delete;

    [[nodiscard]] QCoro::Task<std::optional<QString>> name();
    [[nodiscard]] QCoro::Task<> ping();
    [[nodiscard]] QCoro::Task<> push_metrics();
    [[nodiscard]] QCoro::Task<> set_name(QString name);
    // Gathers a report (waits bounded by the timings, none of which fails it)
    // and, when `send`, hands it to the worker for upload; an upload the
    // service rejects still gives the summary.
    [[nodiscard]] QCoro::Task<DiagnosticsSummary> submit_network_diagnostics(bool send);

private:
    ServicesClient(std::shared_ptr<Endpoint> endpoint, std::shared_ptr<ServicesWorker> worker,
                   DiagnosticsTimings timings);

    std::shared_ptr<Endpoint> m_endpoint;
    std::shared_ptr<ServicesWorker> m_worker;
    DiagnosticsTimings m_timings;
    std::optional<TaskHandle<>> m_ticker;
};

// The summary the host gets of a report.
[[nodiscard]] DiagnosticsSummary summaryOf(const NetworkReport &report);

} // namespace nemba::ovri
