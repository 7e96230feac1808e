#pragma once

#include "foundation/time/Clock.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// How the OpenClaw scanner and setup run the "openclaw" command line; tests
// put a script in its place.
class OpenClawCommandRunning
{
public:
    virtual ~OpenClawCommandRunning() = default;

    // The command's standard output when it exited with status 0 (possibly
    // empty); none for every failure. Blocks: never on the UI thread.
    [[nodiscard]] virtual std::optional<QString> run(const QStringList &arguments) const = 0;
    // Whether an "openclaw" executable is found.
    [[nodiscard]] virtual bool isInstalled() const = 0;
};

// The real "openclaw", looked for in the service's and the process's PATH,
// the Node version managers' folders and the usual folders, and run with
// "OPENCLAW_NONINTERACTIVE" and "NO_COLOR" set and that search list as PATH.
// Folders and files are read afresh for every call. Nothing is logged: the
// setup's arguments carry the gateway token.
struct LiveOpenClawCommand final : OpenClawCommandRunning
{
    LiveOpenClawCommand(QString home, QMap<QString, QString> environment)
        : home(std::move(home))
        , environment(std::move(environment))
    {
    }

    QString home;
    QMap<QString, QString> environment;
    Duration limit = std::chrono::seconds(30);

    [[nodiscard]] std::optional<QString> run(const QStringList &arguments) const override;
    [[nodiscard]] bool isInstalled() const override { return executable().has_value(); }

    [[nodiscard]] QString stateDirectory() const;
    // The existing search folders, in order, each once (exact text).
    [[nodiscard]] QStringList searchFolders() const;
    // The first "openclaw" in the search folders that is an executable file.
    [[nodiscard]] std::optional<QString> executable() const;
};

// OpenClaw's state folder: "OPENCLAW_STATE_DIR" when it is not blank (with
// "." and ".." resolved), else "~/.openclaw".
[[nodiscard]] QString openClawStateDirectory(const QString &home, const QMap<QString, QString> &environment);
// The profile a state folder belongs to: what follows ".openclaw-" in its
// name, unless blank or "default" in any letter case.
[[nodiscard]] std::optional<QString> openClawProfileName(const QString &stateDirectory);
// Where the gateway's service keeps its environment: the label's file
// ("ai.openclaw.<profile>.env" or "ai.openclaw.gateway.env", listed whether
// or not it exists), then every other ".env" file of "service-env" by name.
[[nodiscard]] QStringList openClawServiceEnvironmentFiles(const QString &stateDirectory);
// The value a file of "NAME=value" lines gives `name`: "export " and one
// pair of surrounding quotes are dropped, blank values passed over.
[[nodiscard]] std::optional<QString> environmentFileValue(const QString &name, const QString &text);
// The file's text when it can be read as UTF-8; none otherwise.
[[nodiscard]] std::optional<QString> readUtf8File(const QString &path);

} // namespace nemba
