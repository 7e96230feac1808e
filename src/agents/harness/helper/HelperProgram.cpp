/*
 * Turns the command line and environment into a running helper: parse() checks the arguments, the
 * constructor wires the parts together, and start() opens the port and reports it to the app.
 * Requests go from the HTTP server to the agent API, which uses the ChatGPT access, which in turn
 * saves renewed credentials through the host tools. When standard input closes, inputClosed is
 * passed on as ended. start() must succeed before the app can know where to connect, since the
 * port may be chosen only then.
 */
#include "HelperProgram.h"

#include "AgentApi.h"
#include "ChatGPTAccess.h"
#include "HostTools.h"
#include "HttpServer.h"
#include "OpenAIStream.h"

#include <QDir>
#include <QJsonObject>

#include <cstdio>

namespace nemba::agent {

namespace {

QByteArray environment(const char *name)
{
    // An unset variable and an empty one both come back empty, so callers cannot tell them apart.
    return qgetenv(name);
}

QUrl environmentURL(const char *name, const QString &fallback)
{
    const QString given = qEnvironmentVariable(name);
    return QUrl(given.isEmpty() ? fallback : given);
}

} // namespace

std::optional<HelperArguments> HelperArguments::parse(const QStringList &arguments, QString &problem)
{
    // The list starts at the subcommand, without the program's name. value(0) gives an empty text
    // for an empty list, so that case also ends in the usage line.
    if (arguments.value(0) != QLatin1String("app-server")) {
        problem = QStringLiteral("usage: nemba-agent app-server --agent-id ID --state-dir FOLDER --listen 127.0.0.1:0");
        return std::nullopt;
    }
    HelperArguments parsed;
    QString listen;
    // Options come in name and value pairs, hence the step of 2. A repeated option keeps its last
    // value.
    for (qsizetype i = 1; i < arguments.size(); i += 2) {
        const QString &name = arguments.at(i);
        if (i + 1 >= arguments.size()) {
            problem = QStringLiteral("%1 needs a value").arg(name);
            return std::nullopt;
        }
        const QString &value = arguments.at(i + 1);
        if (name == QLatin1String("--agent-id"))
            parsed.agentID = value;
        else if (name == QLatin1String("--state-dir"))
            parsed.stateDirectory = value;
        else if (name == QLatin1String("--listen"))
            listen = value;
        else {
            problem = QStringLiteral("unknown option %1").arg(name);
            return std::nullopt;
        }
    }
    if (parsed.agentID.isEmpty() || parsed.stateDirectory.isEmpty()) {
        problem = QStringLiteral("--agent-id and --state-dir are required");
        return std::nullopt;
    }
    // Splitting at the last colon lets an IPv6 host keep its own: "::1:0" gives host "::1" and
    // port 0. Without a --listen the text is empty, no colon is found and the check below refuses
    // it.
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    bool portOK = false;
    const uint port = listen.mid(colon + 1).toUInt(&portOK);
    parsed.host = QHostAddress(listen.left(colon));
    // The agent API is for this computer's app only.
    if (colon < 0 || !portOK || port > 65535 || !parsed.host.isLoopback()) {
        problem = QStringLiteral("--listen takes a loopback address and a port, such as 127.0.0.1:0");
        return std::nullopt;
    }
    // The range check above has to come before this narrowing: 70000 fits a uint but would turn
    // into port 4464 here.
    parsed.port = quint16(port);
    return parsed;
}

HelperProgram::HelperProgram(HelperArguments arguments, QObject *parent)
    : QObject(parent)
    , m_arguments(std::move(arguments))
    , m_hostTools(new HostTools(environment("NEMBA_HOST_TOOLS") == "1", this))
{
    // Made in order of need: the access takes the host tools by reference, the API takes the
    // access, and the server's handler captures the API.
    m_chatGPT = new ChatGPTAccess(*m_hostTools,
                                  launchChatGPTCredential(environment("NEMBA_PROVIDER_CREDENTIALS")),
                                  ChatGPTAuthService::fromEnvironment(), this);
    AgentApi::Options options;
    // Made absolute here, so a later change of the working directory does not move the folder the
    // API uses.
    options.stateDirectory = QDir(m_arguments.stateDirectory).absolutePath();
    options.apiKey = environment("NEMBA_AGENT_API_KEY");
    options.providers = ProviderSources{qEnvironmentVariable("NEMBA_PROVIDERS_CONFIG"),
                                        qEnvironmentVariable("NEMBA_PROVIDER_MODELS"),
                                        environment("NEMBA_PROVIDER_KEYS"), environment("NEMBA_PROVIDER_CREDENTIALS")};
    options.chatGPTServer = environmentURL("NEMBA_CHATGPT_API_URL", OpenAIStream::defaultChatGPTServer);
    m_api = new AgentApi(std::move(options), *m_chatGPT, this);
    m_server = new HttpServer([api = m_api](HttpExchange *exchange) { api->handle(exchange); }, this);
    connect(m_hostTools, &HostTools::inputClosed, this, &HelperProgram::ended);
}

HelperProgram::~HelperProgram() = default;

bool HelperProgram::start()
{
    // mkpath() also succeeds when the folder already exists, so a restart with the same state
    // folder passes.
    if (!QDir().mkpath(m_arguments.stateDirectory)) {
        std::fprintf(stderr, "nemba-agent: cannot make the state folder %s\n", qPrintable(m_arguments.stateDirectory));
        return false;
    }
    if (!m_server->listen(m_arguments.host, m_arguments.port)) {
        std::fprintf(stderr, "nemba-agent: cannot listen: %s\n", qPrintable(m_server->errorString()));
        return false;
    }
    HostTools::writeLine(QJsonObject{{QStringLiteral("type"), QStringLiteral("ready")},
                                     {QStringLiteral("agentId"), m_arguments.agentID},
                                     {QStringLiteral("host"), m_arguments.host.toString()},
                                     {QStringLiteral("port"), int(m_server->port())},
                                     {QStringLiteral("protocolVersion"), 4},
                                     {QStringLiteral("version"), QStringLiteral(NEMBA_AGENT_VERSION)}});
    return true;
}

} // namespace nemba::agent
