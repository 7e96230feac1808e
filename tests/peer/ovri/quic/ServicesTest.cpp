#include "QuicFixture.h"
#include "Recorders.h"
#include "ServicesClient.h"

#include "foundation/time/ManualClock.h"

#include <QRegularExpression>

#include <cstdlib>
#include <deque>

namespace nemba::ovri {
namespace {

using namespace testing;

// An unencrypted key made by ssh-keygen for these tests only.
const QString sshKey = QStringLiteral(
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
    "QyNTUxOQAAACB6vpKplTSobiAWIoJSKyT5dUE2ZUEmDbCKQe7kVRnogwAAAJBHxAmHR8QJ\n"
    "hwAAAAtzc2gtZWQyNTUxOQAAACB6vpKplTSobiAWIoJSKyT5dUE2ZUEmDbCKQe7kVRnogw\n"
    "AAAEDmBHAKbz6JWTuZ4Ns/QxfK8isTMx5+GPeYbS5Y5PF6kXq+kqmVNKhuIBYiglIrJPl1\n"
    "QTZlQSYNsIpB7uRVGeiDAAAAB2ZpeHR1cmUBAgMEBQY=\n"
    "-----END OPENSSH PRIVATE KEY-----\n");
const QByteArray sshSeedHex = "e604700a6f3e89593b99e0db3f4317caf22b13331e7e18f7986d2e58e4f17a91";

// The same kind of key, encrypted with a passphrase.
const QString encryptedKey = QStringLiteral(
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAACmFlczI1Ni1jdHIAAAAGYmNyeXB0AAAAGAAAABDBCVBzQo\n"
    "egd35qsZsZCjTTAAAAEAAAAAEAAAAzAAAAC3NzaC1lZDI1NTE5AAAAIJrVLJu9opOwN/b2\n"
    "hlwiZ6QMtLESFbRPEc4vR7VBwzHFAAAAkKJ55jqamvQjePCWIFF+XkvLWavv0yj5IpwKaH\n"
    "Dm32LDTEpxSTKT1cdLvl6UYWLZwSKr5kNDuOkA31nb8gtbZ1Y9q2QSl2wcGMP1Ee6b+M7D\n"
    "WB7xRVpHXvfkbNocSTIcA3r/NVwPpdkPpUsDm9s21Jt7gckpVijpggwL6+kRuobt2PL7r6\n"
    "tpXOKhZ99B+0hrJw==\n"
    "-----END OPENSSH PRIVATE KEY-----\n");

const char *const noCredential = "ServicesOptions requires one of api_secret, api_secret_from_env=true, or ssh_key_pem";
const char *const twoCredentials = "ServicesOptions: supply only one of api_secret / api_secret_from_env / ssh_key_pem";

class SecretVariable
{
public:
    explicit SecretVariable(const char *value)
    {
        if (value)
            setenv(servicesSecretVariable, value, 1);
        else
            unsetenv(servicesSecretVariable);
    }
    ~SecretVariable() { unsetenv(servicesSecretVariable); }
};

QString configureFailure(const ServicesOptions &options)
{
    return failureOf([&] { (void)ServicesClient::configure(options); }).message();
}

TEST(ServicesTest, OptionsAreCheckedInOrderWithTheirTexts)
{
    struct Case
    {
        const char *what;
        ServicesOptions options;
        const char *variable;
        QString expected;
    };
    const Case cases[] = {
        {"nothing", {}, nullptr, noCredential},
        {"only name and interval", {.name = "ab", .metrics_interval_ms = 5}, nullptr, noCredential},
        {"from_env false alone", {.api_secret_from_env = false}, nullptr, noCredential},
        {"secret and env", {.api_secret = "x", .api_secret_from_env = true}, nullptr, twoCredentials},
        // Both are refused before either is decoded.
        {"secret and key", {.api_secret = "x", .ssh_key_pem = "junk"}, nullptr, twoCredentials},
        {"all three", {.api_secret = "x", .api_secret_from_env = true, .ssh_key_pem = sshKey}, nullptr, twoCredentials},
        {"empty secret", {.api_secret = ""}, nullptr, "invalid api secret: invalid ovri services api secret"},
        {"secret, env false", {.api_secret = "x", .api_secret_from_env = false}, nullptr,
         "invalid api secret: invalid ovri services api secret"},
        {"env unset", {.api_secret_from_env = true}, nullptr,
         "api secret env var: OVRI_SERVICES_API_SECRET environment variable is not set"},
        {"env set", {.api_secret_from_env = true}, "something", 
         "api secret env var: invalid api secret at env var OVRI_SERVICES_API_SECRET"},
        {"env not UTF-8", {.api_secret_from_env = true}, "\xff\xfe",
         "api secret env var: OVRI_SERVICES_API_SECRET, environment variable is not valid unicode"},
        {"encrypted key", {.ssh_key_pem = encryptedKey}, nullptr, "invalid ssh key: encrypted keys are not supported"},
        {"no armour", {.ssh_key_pem = "ssh-ed25519 AAAA"}, nullptr,
         "invalid ssh key: not an OpenSSH private key in PEM form"},
        // The credential is taken before the name is looked at.
        {"bad key, bad name", {.ssh_key_pem = "x", .name = "a"}, nullptr,
         "invalid ssh key: not an OpenSSH private key in PEM form"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SecretVariable variable(c.variable);
        EXPECT_EQ(configureFailure(c.options), c.expected);
    }
}

TEST(ServicesTest, NamesAreCountedInBytes)
{
    struct Case
    {
        QString name;
        bool valid;
    };
    const QString twoByte = QStringLiteral("\u00e9");
    const Case cases[] = {
        {"a", false},
        {"ab", true},
        {QString(128, 'n'), true},
        {QString(129, 'n'), false},
        {twoByte.repeated(64), true},
        {twoByte.repeated(65), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toUtf8().size());
        ServicesOptions options{.ssh_key_pem = sshKey, .name = c.name};
        if (c.valid) {
            EXPECT_EQ(ServicesClient::configure(options).name, c.name);
        } else {
            const QString failure = configureFailure(options);
            EXPECT_TRUE(failure.startsWith(QStringLiteral("invalid name: name too "))) << failure.toStdString();
        }
    }
}

TEST(ServicesTest, TheMetricsIntervalFollowsTheOption)
{
    using std::chrono::milliseconds;
    EXPECT_EQ(ServicesClient::configure({.ssh_key_pem = sshKey}).metricsInterval, milliseconds(60000));
    EXPECT_EQ(ServicesClient::configure({.ssh_key_pem = sshKey, .metrics_interval_ms = 0}).metricsInterval,
              std::nullopt);
    EXPECT_EQ(ServicesClient::configure({.ssh_key_pem = sshKey, .metrics_interval_ms = 1500}).metricsInterval,
              milliseconds(1500));
}

TEST(ServicesTest, AnOpenSshKeyParses)
{
    const SshEd25519Key key = parseOpenSshEd25519(sshKey);
    EXPECT_EQ(key.seed.toHex(), sshSeedHex);
    // A changed byte in the key body breaks its checks.
    QString damaged = sshKey;
    damaged.replace(QStringLiteral("AAAEDmBHAK"), QStringLiteral("AAAEDmBHAL"));
    const QString failure = failureOf([&] { (void)parseOpenSshEd25519(damaged); }).message();
    EXPECT_TRUE(failure.startsWith(QStringLiteral("invalid Ed25519 key data"))) << failure.toStdString();
}

TEST(ServicesTest, WithoutAServiceEveryValidCredentialFailsToBuild)
{
    auto endpoint = bindLocal();
    const OvriError failure = failureOf(ServicesClient::create(endpoint, {.ssh_key_pem = sshKey}));
    EXPECT_EQ(failure.kind(), OvriErrorKind::Internal);
    EXPECT_EQ(failure.message(), QStringLiteral("services build failed: MissingRemote"));
    EXPECT_EQ(failure.debug_message(), failure.message());
}

TEST(ServicesTest, KeyMaterialAppearsInNoErrorOrLogLine)
{
    LogCapture log;
    const QString plantedSecret = QStringLiteral("planted-secret-4f1c2a");
    QStringList texts;
    auto endpoint = bindLocal();
    // A key whose body is cut short, a secret given directly and one from the
    // environment.
    QString cut = sshKey;
    cut.remove(QStringLiteral("QTZlQSYNsIpB7uRVGeiDAAAAB2ZpeHR1cmUBAgMEBQY="));
    const std::vector<ServicesOptions> attempts{
        {.ssh_key_pem = cut}, {.api_secret = plantedSecret}, {.api_secret_from_env = true}, {.ssh_key_pem = sshKey}};
    SecretVariable variable(plantedSecret.toUtf8().constData());
    for (const ServicesOptions &options : attempts) {
        const OvriError failure = failureOf(ServicesClient::create(endpoint, options));
        texts << failure.message() << failure.debug_message() << failure.description();
    }
    texts << log.all();
    const QStringList planted{plantedSecret, QString::fromLatin1(sshSeedHex), QStringLiteral("AAAEDmBHAKbz6JWTuZ4Ns"),
                              QStringLiteral("QTZlQSYNsIpB7uRVGeiD")};
    for (const QString &text : texts) {
        for (const QString &secret : planted)
            EXPECT_FALSE(text.contains(secret)) << text.toStdString();
    }
}

// A worker that answers as the test says.
class ScriptedWorker final : public ServicesWorker
{
public:
    enum class Answer : std::uint8_t { Done, Fail, Stop };

    QCoro::Task<bool> send(ServicesRequest request) override
    {
        if (!taking)
            co_return false;
        received.push_back(request.body);
        switch (answer) {
        case Answer::Done: {
            ServicesReply reply;
            if (std::holds_alternative<ServicesRequest::NameRead>(request.body))
                reply.name = name;
            if (const auto *set = std::get_if<ServicesRequest::SetName>(&request.body))
                name = set->name;
            request.reply.resolve(reply);
            break;
        }
        case Answer::Fail:
            request.reply.resolve(ServicesReply{std::nullopt, QStringLiteral("Unauthorized")});
            break;
        case Answer::Stop:
            request.reply.fail(std::make_exception_ptr(WorkerGone(QStringLiteral("channel closed"))));
            break;
        }
        co_return true;
    }

    template<typename Kind>
    [[nodiscard]] int count() const
    {
        return int(std::count_if(received.begin(), received.end(),
                                 [](const auto &body) { return std::holds_alternative<Kind>(body); }));
    }

    bool taking = true;
    Answer answer = Answer::Done;
    std::optional<QString> name;
    std::vector<ServicesRequest::Body> received;
};

struct ScriptedClient
{
    std::shared_ptr<ScriptedWorker> worker = std::make_shared<ScriptedWorker>();
    ManualClock clock;
    std::shared_ptr<Endpoint> endpoint = bindLocal();
    std::optional<ServicesConfig> config;

    std::shared_ptr<ServicesClient> create(ServicesOptions options)
    {
        options.ssh_key_pem = sshKey;
        return wait(ServicesClient::create(
            endpoint, options,
            [this](const ServicesConfig &c, std::shared_ptr<Endpoint>) {
                config = c;
                worker->name = c.name;
                return worker;
            },
            DiagnosticsTimings{&clock}));
    }
};

TEST(ServicesTest, RequestsAndTheirFailures)
{
    ScriptedClient s;
    auto client = s.create({.name = "first"});
    EXPECT_EQ(wait(client->name()), QStringLiteral("first"));
    wait(client->ping());
    wait(client->set_name("second"));
    EXPECT_EQ(wait(client->name()), QStringLiteral("second"));

    // A name out of bounds is refused before anything is sent.
    const auto before = s.worker->received.size();
    EXPECT_TRUE(failureOf(client->set_name("x")).message().startsWith(QStringLiteral("name too short")));
    EXPECT_EQ(s.worker->received.size(), before);

    s.worker->answer = ScriptedWorker::Answer::Fail;
    EXPECT_EQ(failureOf(client->ping()).message(), QStringLiteral("Unauthorized"));

    s.worker->answer = ScriptedWorker::Answer::Stop;
    struct Case
    {
        const char *what;
        std::function<QCoro::Task<>()> call;
        QString notTaken;
    };
    const Case cases[] = {
        {"name", [&]() -> QCoro::Task<> { (void)co_await client->name(); }, "sending name read request"},
        {"ping", [&] { return client->ping(); }, "sending ping request"},
        {"push_metrics", [&] { return client->push_metrics(); }, "sending metrics"},
        {"set_name", [&] { return client->set_name("third"); }, "sending name endpoint request"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s.worker->taking = true;
        EXPECT_EQ(failureOf(c.call()).message(), QStringLiteral("response on internal channel: channel closed"));
        s.worker->taking = false;
        EXPECT_EQ(failureOf(c.call()).message(), c.notTaken);
    }
    // A failed request leaves the client usable.
    s.worker->taking = true;
    s.worker->answer = ScriptedWorker::Answer::Done;
    wait(client->ping());
}

TEST(ServicesTest, IntervalPushesFollowTheInterval)
{
    {
        ScriptedClient s;
        auto client = s.create({.metrics_interval_ms = 1500});
        s.clock.advance(std::chrono::milliseconds(1499));
        test::pumpEvents();
        EXPECT_EQ(s.worker->count<ServicesRequest::PushMetrics>(), 0);
        s.clock.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(test::waitUntil([&] { return s.worker->count<ServicesRequest::PushMetrics>() == 1; }));
        // Releasing the client stops them.
        client.reset();
        s.clock.advance(std::chrono::seconds(10));
        test::pumpEvents();
        EXPECT_EQ(s.worker->count<ServicesRequest::PushMetrics>(), 1);
    }
    {
        ScriptedClient s;
        auto client = s.create({.metrics_interval_ms = 0});
        s.clock.advance(std::chrono::hours(1));
        test::pumpEvents();
        EXPECT_EQ(s.worker->count<ServicesRequest::PushMetrics>(), 0);
        wait(client->push_metrics());
        EXPECT_EQ(s.worker->count<ServicesRequest::PushMetrics>(), 1);
    }
}

// Runs a diagnostics report to its end, stepping the clock through its waits.
template<typename T>
T runDiagnostics(ManualClock &clock, QCoro::Task<T> task)
{
    auto running = startTask([&task](CancellationToken) { return std::move(task); });
    for (int i = 0; i < 30 && !running.isFinished(); ++i) {
        test::pumpEvents();
        clock.advance(std::chrono::seconds(1));
    }
    return wait(running.result());
}

TEST(ServicesTest, DiagnosticsGatherWithinTheirLimitsAndSendOnlyWhenAsked)
{
    LogCapture log;
    ScriptedClient s;
    auto client = s.create({});
    const DiagnosticsSummary summary = runDiagnostics(s.clock, client->submit_network_diagnostics(false));

    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(summary.endpoint_id).hasMatch());
    EXPECT_EQ(summary.endpoint_id, s.endpoint->id().toString());
    EXPECT_EQ(summary.direct_addrs, s.endpoint->bound_sockets());
    EXPECT_FALSE(summary.has_net_report);
    // No port mapper here: all three flags absent together.
    EXPECT_EQ(summary.upnp, std::nullopt);
    EXPECT_EQ(summary.pcp, std::nullopt);
    EXPECT_EQ(summary.nat_pmp, std::nullopt);
    EXPECT_FALSE(summary.ovri_version.isEmpty());
    EXPECT_FALSE(summary.ovri_services_version.isEmpty());
    EXPECT_EQ(log.warnings(), (QStringList{"waiting for relay connection timed out after 10s",
                                           "net report timed out after 10s, using partial data",
                                           "portmap probe failed: no port mapping client on this platform"}));
    EXPECT_EQ(s.worker->count<ServicesRequest::SubmitReport>(), 0);

    // Sending hands the report over; a rejected upload still gives the summary.
    s.worker->answer = ScriptedWorker::Answer::Fail;
    EXPECT_EQ(runDiagnostics(s.clock, client->submit_network_diagnostics(true)), summary);
    EXPECT_EQ(s.worker->count<ServicesRequest::SubmitReport>(), 1);

    // A stopped worker fails the run, after the gathering.
    s.worker->taking = false;
    const auto warningsBefore = log.warnings().size();
    try {
        runDiagnostics(s.clock, client->submit_network_diagnostics(true));
        ADD_FAILURE() << "no failure";
    } catch (const OvriError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("sending network diagnostics report"));
    }
    EXPECT_EQ(log.warnings().size(), warningsBefore + 3);
}

TEST(ServicesTest, SummaryAddressesAreSortedWithIpv6Bracketed)
{
    NetworkReport report;
    report.endpointId = SecretKey::generate().public_().toString();
    for (const char *text : {"[2001:db8::1]:7", "10.0.0.2:1", "[::1]:9", "10.0.0.1:5"})
        report.directAddrs.push_back(IpSocketAddress::parse(QString::fromLatin1(text)));
    report.portmap = NetworkReport::Portmap{true, false, true};
    const DiagnosticsSummary summary = summaryOf(report);
    EXPECT_EQ(summary.direct_addrs, (QStringList{"10.0.0.1:5", "10.0.0.2:1", "[::1]:9", "[2001:db8::1]:7"}));
    EXPECT_EQ(summary.upnp, true);
    EXPECT_EQ(summary.pcp, false);
    EXPECT_EQ(summary.nat_pmp, true);
}

} // namespace
} // namespace nemba::ovri
