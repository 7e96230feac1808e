#include "HarnessAgentConfig.h"

#include "HarnessJsonFile.h"
#include "foundation/data/Json.h"
#include "services/StorageRoots.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>

#include <stdexcept>

namespace nemba {

namespace {

[[noreturn]] void mismatch(const CodingPath &path, const QString &expected, const QJsonValue &found)
{
    throw DecodingError::typeMismatch(path, expected, found);
}

QString requiredString(const QJsonObject &object, const QString &key, const CodingPath &path)
{
    if (!object.contains(key))
        throw DecodingError::keyNotFound(path, key);
    const QJsonValue value = object.value(key);
    if (!value.isString())
        mismatch(path + QStringList{key}, QStringLiteral("String"), value);
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key, const CodingPath &path)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        mismatch(path + QStringList{key}, QStringLiteral("String"), value);
    return value.toString();
}

QJsonObject requiredObject(const QJsonObject &object, const QString &key, const CodingPath &path)
{
    if (!object.contains(key))
        throw DecodingError::keyNotFound(path, key);
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        mismatch(path + QStringList{key}, QStringLiteral("Dictionary"), value);
    return value.toObject();
}

} // namespace

QJsonObject HarnessAgentConfig::toJson() const
{
    QJsonObject defaults{{QStringLiteral("model"), sessionDefaults.model}};
    if (sessionDefaults.reasoningEffort)
        defaults.insert(QStringLiteral("reasoningEffort"), *sessionDefaults.reasoningEffort);
    QJsonObject object{{QStringLiteral("version"), version}, {QStringLiteral("sessionDefaults"), defaults}};
    if (name)
        object.insert(QStringLiteral("name"), *name);
    if (tools)
        object.insert(QStringLiteral("tools"), QJsonArray::fromStringList(*tools));
    if (web)
        object.insert(QStringLiteral("web"), QJsonObject{{QStringLiteral("provider"), web->provider}});
    if (workingDirectory)
        object.insert(QStringLiteral("workingDirectory"), *workingDirectory);
    return object;
}

HarnessAgentConfig HarnessAgentConfig::fromJson(const QJsonObject &object)
{
    HarnessAgentConfig config;
    if (!object.contains(QLatin1String("version")))
        throw DecodingError::keyNotFound({}, QStringLiteral("version"));
    config.version = JsonNode(object.value(QLatin1String("version")), {QStringLiteral("version")}).decode<qint64>();
    config.name = optionalString(object, QStringLiteral("name"), {});
    const CodingPath defaultsPath{QStringLiteral("sessionDefaults")};
    const QJsonObject defaults = requiredObject(object, QStringLiteral("sessionDefaults"), {});
    config.sessionDefaults.model = requiredString(defaults, QStringLiteral("model"), defaultsPath);
    config.sessionDefaults.reasoningEffort = optionalString(defaults, QStringLiteral("reasoningEffort"), defaultsPath);
    const QJsonValue tools = object.value(QLatin1String("tools"));
    if (!tools.isUndefined() && !tools.isNull()) {
        if (!tools.isArray())
            mismatch({QStringLiteral("tools")}, QStringLiteral("Array"), tools);
        QStringList names;
        for (const QJsonValue &tool : tools.toArray()) {
            if (!tool.isString())
                mismatch({QStringLiteral("tools")}, QStringLiteral("String"), tool);
            names.append(tool.toString());
        }
        config.tools = names;
    }
    const QJsonValue web = object.value(QLatin1String("web"));
    if (!web.isUndefined() && !web.isNull()) {
        if (!web.isObject())
            mismatch({QStringLiteral("web")}, QStringLiteral("Dictionary"), web);
        config.web = HarnessWebConfig{requiredString(web.toObject(), QStringLiteral("provider"), {QStringLiteral("web")})};
    }
    config.workingDirectory = optionalString(object, QStringLiteral("workingDirectory"), {});
    return config;
}

void HarnessAgentConfig::write(const HarnessAgentConfig &config, const QString &path)
{
    harness::writeFileAtomically(path, harness::prettySortedJson(config.toJson()));
}

std::optional<std::pair<QString, QString>> splitQualifiedModel(const QString &text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash <= 0 || slash == text.size() - 1)
        return std::nullopt;
    return std::pair{text.left(slash), text.mid(slash + 1)};
}

QString defaultHarnessAgentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Nemba/Agents");
}

bool isCleanPathComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && !name.contains(QLatin1String(".."))
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

std::optional<QString> harnessStateDirectory(const QString &agentID, const QString &base)
{
    if (!isCleanPathComponent(agentID))
        return std::nullopt;
    return (base.isEmpty() ? defaultHarnessAgentsFolder() : base) + QLatin1Char('/') + agentID;
}

void removeHarnessStateDirectory(const QString &agentID, const QString &base)
{
    const std::optional<QString> folder = harnessStateDirectory(agentID, base);
    if (!folder || !QFileInfo::exists(*folder))
        return;
    if (!moveToTrash(*folder))
        throw std::runtime_error("the agent's state folder could not be moved to the Trash");
}

} // namespace nemba
