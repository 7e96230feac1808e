#include "ServicesClient.h"

#include "Endpoint.h"
#include "LogLevel.h"
#include "OvriError.h"
#include "SecretKey.h"
#include "quic/QuicCore.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/text/Base64.h"

#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>

namespace nemba::ovri {

namespace {

const QString servicesLogTarget = QStringLiteral("ovri::services");
const QString servicesVersion = QStringLiteral("nemba-ovri-services 0.1");

[[noreturn]] void fail(const QString &text)
{
    throw OvriError(OvriErrorKind::Internal, text);
}

// --- OpenSSH private keys -----------------------------------------------------

[[noreturn]] void badKey(const char *reason)
{
    fail(QString::fromLatin1(reason));
}

// Reads the length-prefixed fields of the key's binary form.
class SshReader
{
public:
    explicit SshReader(QByteArrayView data)
        : m_data(data)
    {
    }
    std::uint32_t u32()
    {
        if (m_data.size() < 4)
            badKey("truncated key data");
        const auto value = qFromBigEndian<std::uint32_t>(m_data.data());
        m_data = m_data.sliced(4);
        return value;
    }
    QByteArrayView string()
    {
        const std::uint32_t length = u32();
        if (length > std::uint32_t(m_data.size()))
            badKey("truncated key data");
        const QByteArrayView out = m_data.first(length);
        m_data = m_data.sliced(length);
        return out;
    }
    [[nodiscard]] QByteArrayView rest() const { return m_data; }

private:
    QByteArrayView m_data;
};

// --- API secrets --------------------------------------------------------------

// No encoding of the provider's secrets is known here, so none decodes.
ServicesConfig::ApiSecret decodeApiSecret(const QString &)
{
    fail(QStringLiteral("invalid ovri services api secret"));
}

ServicesConfig::ApiSecret secretFromEnvironment()
{
    const QString variable = QString::fromLatin1(servicesSecretVariable);
    if (!qEnvironmentVariableIsSet(servicesSecretVariable))
        fail(variable + QStringLiteral(" environment variable is not set"));
    const QByteArray raw = qgetenv(servicesSecretVariable);
    if (!QUtf8StringView(raw).isValidUtf8())
        // The value is a secret: it is never quoted.
        fail(variable + QStringLiteral(", environment variable is not valid unicode"));
    try {
        return decodeApiSecret(QString::fromUtf8(raw));
    } catch (const OvriError &) {
        fail(QStringLiteral("invalid api secret at env var ") + variable);
    }
}

void checkName(const QString &name)
{
    const qsizetype bytes = name.toUtf8().size();
    if (bytes < 2)
        fail(QStringLiteral("name too short: %1 bytes, at least 2 required").arg(bytes));
    if (bytes > 128)
        fail(QStringLiteral("name too long: %1 bytes, at most 128 allowed").arg(bytes));
}

// Runs `step`; its failure comes back with `prefix` before its text.
template<typename Step>
auto prefixed(const QString &prefix, Step step)
{
    try {
        return step();
    } catch (const OvriError &error) {
        fail(prefix + error.message());
    }
}

// --- Requests -----------------------------------------------------------------

// `body` and `notTaken` are the caller's named locals, alive while it waits.
QCoro::Task<ServicesReply> request(std::shared_ptr<ServicesWorker> worker, const ServicesRequest::Body &body,
                                   const QString &notTaken)
{
    ServicesRequest request{body, {}};
    AsyncResult<ServicesReply> reply = request.reply;
    const bool taken = co_await worker->send(request);
    if (!taken)
        fail(notTaken);
    std::optional<QString> gone;
    ServicesReply answer;
    try {
        answer = co_await reply;
    } catch (const WorkerGone &error) {
        gone = error.cause();
    }
    if (gone)
        fail(QStringLiteral("response on internal channel: ") + *gone);
    co_return answer;
}

QCoro::Task<> answered(std::shared_ptr<ServicesWorker> worker, const ServicesRequest::Body &body,
                       const QString &notTaken)
{
    const ServicesReply reply = co_await request(std::move(worker), body, notTaken);
    if (reply.failure)
        fail(*reply.failure);
}

// Waits for `task` on `clock` for at most `limit`; false when the time ran out.
template<typename T>
QCoro::Task<bool> within(QCoro::Task<T> task, Clock &clock, Duration limit)
{
    AsyncResult<bool> outcome;
    auto done = [](QCoro::Task<T> task, AsyncResult<bool> outcome) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
        }
        outcome.resolve(true);
    };
    [[maybe_unused]] auto running = done(std::move(task), outcome);
    const TimerId timer = clock.schedule(clock.now() + limit, [outcome] { outcome.resolve(false); });
    const bool finished = co_await outcome;
    clock.cancel(timer);
    co_return finished;
}

// The port mapper's probe of the local gateway: this platform has no
// port-mapping client.
QCoro::Task<NetworkReport::Portmap> probePortmap()
{
    fail(QStringLiteral("no port mapping client on this platform"));
    co_return {};
}

QString durationText(Duration duration)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    if (ms % 1000 == 0)
        return QStringLiteral("%1s").arg(ms / 1000);
    return QStringLiteral("%1ms").arg(ms);
}

QCoro::Task<> tick(std::shared_ptr<ServicesWorker> worker, Clock &clock, Duration interval, CancellationToken token)
{
    for (;;) {
        co_await sleepFor(clock, interval, token);
        // The background push's outcome reaches no one.
        ServicesRequest request{ServicesRequest::PushMetrics{true}, {}};
        const bool taken = co_await worker->send(request);
        if (!taken)
            co_return;
    }
}

} // namespace

SshEd25519Key parseOpenSshEd25519(const QString &pem)
{
    static const QString begin = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----");
    static const QString end = QStringLiteral("-----END OPENSSH PRIVATE KEY-----");
    const QString text = pem.trimmed();
    if (!text.startsWith(begin) || !text.endsWith(end))
        badKey("not an OpenSSH private key in PEM form");
    QString body = text.mid(begin.size(), text.size() - begin.size() - end.size());
    body.remove(QRegularExpression(QStringLiteral("\\s")));
    const std::optional<QByteArray> decoded = strictBase64Decoded(QStringView(body));
    if (!decoded)
        badKey("invalid base64 in key body");
    static const QByteArray magic("openssh-key-v1\0", 15);
    if (!decoded->startsWith(magic))
        badKey("not an openssh-key-v1 key");
    SshReader reader(QByteArrayView(*decoded).sliced(magic.size()));
    const QByteArrayView cipher = reader.string();
    const QByteArrayView kdf = reader.string();
    [[maybe_unused]] const QByteArrayView kdfOptions = reader.string();
    if (cipher != "none" || kdf != "none")
        badKey("encrypted keys are not supported");
    if (reader.u32() != 1)
        badKey("exactly one key expected");
    SshReader publicKey(reader.string());
    if (publicKey.string() != "ssh-ed25519")
        badKey("not an Ed25519 key");
    const QByteArrayView listedPublic = publicKey.string();
    SshReader secret(reader.string());
    if (secret.u32() != secret.u32())
        badKey("invalid key data: check numbers differ");
    if (secret.string() != "ssh-ed25519")
        badKey("not an Ed25519 key");
    const QByteArrayView pub = secret.string();
    const QByteArrayView pair = secret.string();
    if (pub.size() != 32 || pair.size() != 64 || listedPublic != pub || pair.sliced(32) != pub)
        badKey("invalid Ed25519 key data");
    QByteArray seed = pair.first(32).toByteArray();
    if (SecretKey::from_bytes(seed).public_().to_bytes() != pub.toByteArray())
        badKey("invalid Ed25519 key data: public key does not match");
    return SshEd25519Key{std::move(seed)};
}

ServicesConfig ServicesClient::configure(const ServicesOptions &options)
{
    const int credentials = int(options.api_secret.has_value()) + int(options.api_secret_from_env.value_or(false))
        + int(options.ssh_key_pem.has_value());
    if (credentials == 0)
        fail(QStringLiteral("ServicesOptions requires one of api_secret, api_secret_from_env=true, or ssh_key_pem"));
    if (credentials > 1)
        fail(QStringLiteral("ServicesOptions: supply only one of api_secret / api_secret_from_env / ssh_key_pem"));

    ServicesConfig config{ServicesConfig::ApiSecret{}, std::nullopt, std::chrono::seconds(60)};
    if (options.api_secret)
        config.credential
            = prefixed(QStringLiteral("invalid api secret: "), [&] { return decodeApiSecret(*options.api_secret); });
    else if (options.api_secret_from_env.value_or(false))
        config.credential = prefixed(QStringLiteral("api secret env var: "), [] { return secretFromEnvironment(); });
    else
        config.credential
            = prefixed(QStringLiteral("invalid ssh key: "), [&] { return parseOpenSshEd25519(*options.ssh_key_pem); });

    if (options.name) {
        prefixed(QStringLiteral("invalid name: "), [&] { checkName(*options.name); });
        config.name = options.name;
    }
    if (options.metrics_interval_ms) {
        if (*options.metrics_interval_ms == 0)
            config.metricsInterval.reset();
        else
            config.metricsInterval = std::chrono::milliseconds(
                std::min<std::uint64_t>(*options.metrics_interval_ms, std::uint64_t(INT64_MAX / 1000000)));
    }
    return config;
}

QCoro::Task<std::shared_ptr<ServicesClient>> ServicesClient::create(std::shared_ptr<Endpoint> endpoint,
                                                                   ServicesOptions options)
{
    co_return co_await create(std::move(endpoint), std::move(options),
                              [](const ServicesConfig &, std::shared_ptr<Endpoint>) -> std::shared_ptr<ServicesWorker> {
                                  // An SSH key names no service to dial, and
                                  // no API secret decodes here.
                                  fail(QStringLiteral("MissingRemote"));
                              });
}

QCoro::Task<std::shared_ptr<ServicesClient>> ServicesClient::create(std::shared_ptr<Endpoint> endpoint,
                                                                   ServicesOptions options,
                                                                   ServicesWorkerFactory factory,
                                                                   DiagnosticsTimings timings)
{
    const ServicesConfig config = configure(options);
    auto worker = prefixed(QStringLiteral("services build failed: "), [&] {
        auto built = factory(config, endpoint);
        if (!built)
            fail(QStringLiteral("no worker"));
        return built;
    });
    std::shared_ptr<ServicesClient> client(new ServicesClient(std::move(endpoint), worker, timings));
    if (config.metricsInterval) {
        client->m_ticker.emplace(startTask(
            [worker, clock = timings.clock, interval = Duration(*config.metricsInterval)](CancellationToken token) {
                return tick(worker, *clock, interval, std::move(token));
            }));
    }
    co_return client;
}

ServicesClient::ServicesClient(std::shared_ptr<Endpoint> endpoint, std::shared_ptr<ServicesWorker> worker,
                               DiagnosticsTimings timings)
    : m_endpoint(std::move(endpoint))
    , m_worker(std::move(worker))
    , m_timings(timings)
{
}

ServicesClient::~ServicesClient()
{
    if (m_ticker)
        m_ticker->cancel();
}

QCoro::Task<std::optional<QString>> ServicesClient::name()
{
    const ServicesRequest::Body body = ServicesRequest::NameRead{};
    const QString notTaken = QStringLiteral("sending name read request");
    const ServicesReply reply = co_await request(m_worker, body, notTaken);
    co_return reply.name;
}

QCoro::Task<> ServicesClient::ping()
{
    const ServicesRequest::Body body = ServicesRequest::Ping{};
    const QString notTaken = QStringLiteral("sending ping request");
    co_await answered(m_worker, body, notTaken);
}

QCoro::Task<> ServicesClient::push_metrics()
{
    const ServicesRequest::Body body = ServicesRequest::PushMetrics{false};
    const QString notTaken = QStringLiteral("sending metrics");
    co_await answered(m_worker, body, notTaken);
}

QCoro::Task<> ServicesClient::set_name(QString name)
{
    checkName(name);
    const ServicesRequest::Body body = ServicesRequest::SetName{name};
    const QString notTaken = QStringLiteral("sending name endpoint request");
    co_await answered(m_worker, body, notTaken);
}

QCoro::Task<DiagnosticsSummary> ServicesClient::submit_network_diagnostics(bool send)
{
    auto endpoint = m_endpoint;
    auto worker = m_worker;
    const DiagnosticsTimings timings = m_timings;
    Clock &clock = *timings.clock;

    // No relay server ever connects on this platform (see Endpoint::online):
    // the wait runs its full time.
    co_await sleepFor(clock, timings.relayWait);
    logRecord(LogLevel::Warn, servicesLogTarget,
              QStringLiteral("waiting for relay connection timed out after ") + durationText(timings.relayWait));

    NetworkReport report;
    report.endpointId = endpoint->id().toString();
    for (const QString &addr : endpoint->addr().direct_addresses())
        report.directAddrs.push_back(IpSocketAddress::parse(addr));

    // This engine makes no network report (no reachability probes of outside
    // servers): that wait, too, runs its full time.
    co_await sleepFor(clock, timings.netReportWait);
    report.hasNetReport = false;
    logRecord(LogLevel::Warn, servicesLogTarget,
              QStringLiteral("net report timed out after %1, using partial data")
                  .arg(durationText(timings.netReportWait)));

    struct Probe
    {
        std::optional<NetworkReport::Portmap> result;
        std::optional<QString> failure;
    };
    auto probe = std::make_shared<Probe>();
    auto probing = [](std::shared_ptr<Probe> probe) -> QCoro::Task<> {
        try {
            probe->result = co_await probePortmap();
        } catch (const OvriError &error) {
            probe->failure = error.message();
        }
    };
    if (!co_await within(probing(probe), clock, timings.portmapWait))
        logRecord(LogLevel::Warn, servicesLogTarget, QStringLiteral("portmap probe timed out"));
    else if (probe->failure)
        logRecord(LogLevel::Warn, servicesLogTarget, QStringLiteral("portmap probe failed: ") + *probe->failure);
    else
        report.portmap = probe->result;

    report.ovriVersion = quic::stackVersion();
    report.servicesVersion = servicesVersion;

    if (send) {
        // The service's answer does not matter: a rejected upload still
        // gives the summary.
        const ServicesRequest::Body body = ServicesRequest::SubmitReport{report};
        const QString notTaken = QStringLiteral("sending network diagnostics report");
        [[maybe_unused]] const ServicesReply reply = co_await request(worker, body, notTaken);
    }
    co_return summaryOf(report);
}

DiagnosticsSummary summaryOf(const NetworkReport &report)
{
    DiagnosticsSummary summary;
    summary.endpoint_id = report.endpointId;
    std::vector<IpSocketAddress> sorted = report.directAddrs;
    std::sort(sorted.begin(), sorted.end());
    for (const IpSocketAddress &addr : sorted)
        summary.direct_addrs << addr.toString();
    summary.ovri_version = report.ovriVersion;
    summary.ovri_services_version = report.servicesVersion;
    summary.has_net_report = report.hasNetReport;
    if (report.portmap) {
        summary.upnp = report.portmap->upnp;
        summary.pcp = report.portmap->pcp;
        summary.nat_pmp = report.portmap->natPmp;
    }
    return summary;
}

} // namespace nemba::ovri
