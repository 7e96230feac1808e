#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace nemba {

// A new session's model, as "<provider id>/<model id>", and reasoning effort.
struct HarnessSessionDefaults
{
    QString model;
    std::optional<QString> reasoningEffort;

    friend bool operator==(const HarnessSessionDefaults &, const HarnessSessionDefaults &) = default;
};

struct HarnessWebConfig
{
    QString provider;

    friend bool operator==(const HarnessWebConfig &, const HarnessWebConfig &) = default;
};

// A built-in agent's "config.json" in its state folder, which its helper
// reads. Absent optionals are left out when written.
struct HarnessAgentConfig
{
    qint64 version = 1;
    std::optional<QString> name;
    HarnessSessionDefaults sessionDefaults;
    std::optional<QStringList> tools;
    std::optional<HarnessWebConfig> web;
    std::optional<QString> workingDirectory;

    [[nodiscard]] QJsonObject toJson() const;
    // Throws DecodingError when "version" or "sessionDefaults" (with its
    // "model") is missing or a member has another JSON type.
    [[nodiscard]] static HarnessAgentConfig fromJson(const QJsonObject &object);
    // Sorted keys, pretty, "/" unescaped, atomically; throws on failure.
    static void write(const HarnessAgentConfig &config, const QString &path);

    friend bool operator==(const HarnessAgentConfig &, const HarnessAgentConfig &) = default;
};

// "anthropic/claude-x" into its provider and model ids, at the first "/"; none
// when there is no "/" or it is the first or last character.
[[nodiscard]] std::optional<std::pair<QString, QString>> splitQualifiedModel(const QString &text);

// An outside name that may name one folder: not empty, ".", or holding "..",
// "/", "\\" or NUL, so it can never leave the folder it is put in.
[[nodiscard]] bool isCleanPathComponent(const QString &name);

// Where built-in agents keep their state: "Nemba/Agents" in the generic data folder.
[[nodiscard]] QString defaultHarnessAgentsFolder();
// The agent's state folder in `base` (the default folder when empty). None for
// an id that is not one clean path component; nothing is created.
[[nodiscard]] std::optional<QString> harnessStateDirectory(const QString &agentID, const QString &base = QString());
// Moves the agent's state folder in the default location to the Trash when
// something is there; throws std::runtime_error when that fails.
void removeHarnessStateDirectory(const QString &agentID, const QString &base = QString());

} // namespace nemba
