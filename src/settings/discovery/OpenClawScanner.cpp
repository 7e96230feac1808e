#include "OpenClawScanner.h"

#include "foundation/data/Json.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <future>

namespace nemba {

namespace {

// Strict JSON: no comments, no trailing commas.
std::optional<QJsonDocument> parse(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

QJsonValue member(const QJsonObject &object, std::initializer_list<const char *> path)
{
    QJsonValue value = object;
    for (const char *key : path) {
        if (!value.isObject())
            return QJsonValue::Undefined;
        value = value.toObject().value(QLatin1String(key));
    }
    return value;
}

// A member of another type counts as absent.
std::optional<QString> text(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

OpenClawScan OpenClawScanner::scan() const
{
    if (!command->isInstalled())
        return {false, std::nullopt, {}};
    // The three at once: each blocks its own thread for up to the command's limit.
    const auto start = [this](QStringList arguments) {
        return std::async(std::launch::async, [command = command, arguments] { return command->run(arguments); });
    };
    auto status = start({QStringLiteral("gateway"), QStringLiteral("status"), QStringLiteral("--json")});
    auto agentsList = start({QStringLiteral("agents"), QStringLiteral("list"), QStringLiteral("--json")});
    auto configuration = start({QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("gateway")});
    const std::optional<QString> statusOutput = status.get();
    const std::optional<QString> configurationOutput = configuration.get();
    const std::optional<QString> agentsOutput = agentsList.get();
    std::optional<OpenClawGateway> found = gateway(statusOutput, configurationOutput);
    if (!found)
        return {true, std::nullopt, {}};
    return {true, std::move(found), agents(agentsOutput)};
}

std::optional<OpenClawGateway> OpenClawScanner::gateway(const std::optional<QString> &status,
                                                        const std::optional<QString> &configuration) const
{
    const std::optional<QJsonDocument> statusDocument = parse(status);
    if (!statusDocument || !statusDocument->isObject())
        return std::nullopt;
    const QJsonObject statusObject = statusDocument->object();
    OpenClawGateway gateway;
    gateway.endpoint = nonBlankString(member(statusObject, {"gateway", "probeUrl"}))
                           .value_or(nonBlankString(member(statusObject, {"gateway", "controlUiLinks", "wsUrl"}))
                                         .value_or(defaultEndpoint));
    const QJsonValue loaded = member(statusObject, {"service", "loaded"});
    gateway.isServiceInstalled = loaded.isBool() && loaded.toBool();
    const std::optional<QJsonDocument> configurationDocument = parse(configuration);
    const QJsonObject section =
        configurationDocument && configurationDocument->isObject() ? configurationDocument->object() : QJsonObject();
    const std::optional<QString> configFile = text(member(statusObject, {"config", "cli", "path"}));

    // The token: the variable first, else the configuration file's value when
    // the section says one is configured.
    std::optional<QString> token = variable(QStringLiteral("OPENCLAW_GATEWAY_TOKEN"));
    if (!token && member(section, {"auth"}).isObject() && member(section, {"auth"}).toObject().contains(QStringLiteral("token"))) {
        token = QString();
        std::optional<QString> stored;
        if (configFile) {
            if (const std::optional<QString> fileText = readUtf8File(*configFile)) {
                if (const std::optional<QJsonDocument> file = parse(fileText); file && file->isObject())
                    stored = nonBlankString(member(file->object(), {"gateway", "auth", "token"}));
            }
        }
        if (stored && !stored->contains(QLatin1String("__OPENCLAW_REDACTED__"))) {
            const QString name = stored->mid(2, stored->size() - 3);
            if (stored->startsWith(QLatin1String("${")) && stored->endsWith(QLatin1Char('}')) && !name.trimmed().isEmpty())
                token = variable(name).value_or(QString());
            else
                token = *stored;
        }
    }
    gateway.token = token.value_or(QString());

    if (text(member(section, {"mode"})) == QLatin1String("remote")) {
        gateway.readiness = OpenClawGateway::Readiness::notOurs;
        gateway.notOursReason = remoteGateway;
    } else if (text(member(section, {"auth", "mode"})) == QLatin1String("password")) {
        gateway.readiness = OpenClawGateway::Readiness::notOurs;
        gateway.notOursReason = passwordGateway;
    } else if (!token) {
        gateway.readiness = OpenClawGateway::Readiness::needsToken;
    } else if (token->isEmpty()) {
        gateway.readiness = OpenClawGateway::Readiness::unreadableToken;
    } else {
        gateway.readiness = OpenClawGateway::Readiness::ready;
    }
    return gateway;
}

QList<OpenClawCandidate> OpenClawScanner::agents(const std::optional<QString> &output) const
{
    const std::optional<QJsonDocument> document = parse(output);
    if (!document || !document->isArray())
        return {};
    const QJsonArray array = document->array();
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return {};
    }
    const std::optional<QString> profile = openClawProfileName(stateDirectory());
    QList<OpenClawCandidate> agents;
    for (const QJsonValue &element : array) {
        const QJsonObject object = element.toObject();
        const std::optional<QString> id = nonBlankString(object.value(QStringLiteral("id")));
        if (!id)
            continue;
        const QJsonValue isDefault = object.value(QStringLiteral("isDefault"));
        agents.append({*id, nonBlankString(object.value(QStringLiteral("name"))).value_or(*id),
                       isDefault.isBool() && isDefault.toBool(), profile});
    }
    return agents;
}

std::optional<QString> OpenClawScanner::variable(const QString &name) const
{
    if (const QString value = environment.value(name); !value.trimmed().isEmpty())
        return value;
    const QString state = stateDirectory();
    QStringList files = openClawServiceEnvironmentFiles(state);
    files.append(QDir(state).filePath(QStringLiteral(".env")));
    for (const QString &file : std::as_const(files)) {
        if (const std::optional<QString> fileText = readUtf8File(file)) {
            if (std::optional<QString> value = environmentFileValue(name, *fileText))
                return value;
        }
    }
    return std::nullopt;
}

} // namespace nemba
