#pragma once

// A bot's slash commands. Arguments and choices form a tree: a choice may bring
// further arguments of its own, to any depth.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

struct BackendCommandChoice;

// One argument of a command or of a choice.
struct BackendCommandArgument
{
    QString name;
    std::optional<QString> summary;
    // The values offered; empty when the value is free.
    QList<BackendCommandChoice> choices;

    friend bool operator==(const BackendCommandArgument &a, const BackendCommandArgument &b);
};

// One offered value of an argument.
struct BackendCommandChoice
{
    // The value as inserted.
    QString name;
    std::optional<QString> summary;
    std::optional<QString> hint;
    // Arguments that follow when this value is chosen.
    QList<BackendCommandArgument> arguments;

    friend bool operator==(const BackendCommandChoice &a, const BackendCommandChoice &b);
};

// One slash command.
struct BackendCommand
{
    QString name;
    std::optional<QString> summary;
    // A short hint about the input the command takes.
    std::optional<QString> hint;
    QStringList aliases;
    QList<BackendCommandArgument> arguments;

    friend bool operator==(const BackendCommand &a, const BackendCommand &b);
};

[[nodiscard]] size_t qHash(const BackendCommandArgument &argument, size_t seed = 0);
[[nodiscard]] size_t qHash(const BackendCommandChoice &choice, size_t seed = 0);
[[nodiscard]] size_t qHash(const BackendCommand &command, size_t seed = 0);

} // namespace nemba
