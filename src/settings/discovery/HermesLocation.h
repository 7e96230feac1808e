#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// Where this computer's Hermes home is and how that was decided.
struct HermesLocation
{
    enum class Fault {
        // HERMES_HOME names nothing, or no folder.
        rootMissing,
        // It names a folder that holds none of a Hermes home's marker entries.
        notAHermesInstall,
    };

    // The home root; the root above it when HERMES_HOME named a profile folder.
    QString url;
    // HERMES_HOME exactly as read; none when the default folder was used.
    std::optional<QString> environmentValue;
    // HERMES_HOME named a folder inside "profiles", so `url` is two levels up.
    bool namesProfile = false;

    [[nodiscard]] bool isDefaultPath() const { return !environmentValue.has_value(); }

    // From HERMES_HOME when it holds more than blanks, else "~/.hermes" under `userHome`.
    [[nodiscard]] static HermesLocation fromEnvironment(const QMap<QString, QString> &environment,
                                                        const QString &userHome);

    friend bool operator==(const HermesLocation &, const HermesLocation &) = default;
};

// How the Hermes command line is run for a home.
struct HermesCommand
{
    struct Invocation
    {
        QString executable;
        QStringList leadingArguments;
        std::optional<QString> workingDirectory;

        friend bool operator==(const Invocation &, const Invocation &) = default;
    };

    // The user's home folder (not the Hermes home).
    QString home;
    // Whose PATH is searched.
    QMap<QString, QString> environment;

    // The home's own interpreter running hermes_cli.main, else the first
    // executable "hermes" in ~/.local/bin or along PATH; none without one.
    [[nodiscard]] std::optional<Invocation> invocation(const QString &hermesHome) const;
};

// What looking for Hermes found.
struct HermesPresence
{
    enum class State { unusableHome, notInstalled, commandWithoutHome, home };

    HermesLocation location;
    State state = State::notInstalled;
    // For unusableHome.
    HermesLocation::Fault fault = HermesLocation::Fault::rootMissing;
    bool hasCommand = false;

    // The one sentence that explains this presence.
    [[nodiscard]] QString summary() const;

    friend bool operator==(const HermesPresence &, const HermesPresence &) = default;
};

} // namespace nemba
