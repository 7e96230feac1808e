#pragma once

#include "BackendProcessTarget.h"

#include "foundation/system/NembaError.h"
#include "platform/UserDefaults.h"
#include "services/VersionedRecordStore.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// Where an omp launch finds its agents' folders and its PATH.
struct OmpLaunchPlaces
{
    // The parent of every agent's state folder ("Nemba/OmpAgents").
    QString stateRoot;
    // The user's home folder.
    QString home;
    // The application's own environment; only its PATH and XDG_DATA_HOME are read.
    QMap<QString, QString> environment;

    // This user's: the data folder, the home folder and this process's environment.
    [[nodiscard]] static OmpLaunchPlaces live();
};

// How one omp bot is started: its omp executable and, when the user chose
// one, its project folder (else the bot's own "workspace").
struct OmpLaunch
{
    QString executable;
    std::optional<QString> workingDirectory;

    // omp in its RPC mode for this bot: "--mode rpc --session-dir <sessions>
    // --cwd <project>" (and "--allow-home" for a chosen project folder), PATH
    // its only variable, the project folder its working folder. Makes the
    // bot's "sessions" and "workspace" folders. Throws BackendError::unreachable
    // for a missing executable or project folder, std::system_error when the
    // folders cannot be made, and ResponsesTransportError
    // "nemba:agent_not_configured" for an id that cannot name a folder.
    // Blocks on the file system.
    [[nodiscard]] BackendProcessTarget processTarget(const QString &botID, const OmpLaunchPlaces &places) const;

    friend bool operator==(const OmpLaunch &, const OmpLaunch &) = default;
};

class OmpLaunchError : public NembaError
{
public:
    enum class Kind { unreadableRecord };

    explicit OmpLaunchError(Kind kind)
        : m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // No text of its own.
    [[nodiscard]] QString description() const override { return QString(); }

private:
    Kind m_kind;
};

// The launch record of each omp bot in the user defaults: "omp.launch.<bot id>"
// holds {"version": 2, "executable", "workingDirectory"} as JSON data; other
// keys are kept as they are.
class OmpLaunchStore
{
public:
    static inline const QString keyPrefix = QStringLiteral("omp.launch.");

    explicit OmpLaunchStore(UserDefaults &defaults);

    // The application's one store, over the standard defaults.
    [[nodiscard]] static OmpLaunchStore &shared();

    // The bot's launch when its record is readable and names an executable;
    // none for an id that cannot name a folder. Safe from any thread.
    [[nodiscard]] std::optional<OmpLaunch> launch(const QString &botID);
    // Writes the bot's record unless it already says the same; what the record
    // holds besides is kept. Throws OmpLaunchError when the stored record
    // cannot be read (it is left as it is) or the new one cannot be written.
    void save(const QString &executable, const std::optional<QString> &workingDirectory, const QString &botID);
    // The bots that have a stored record, readable or not.
    [[nodiscard]] QStringList botIDs();
    void remove(const QString &botID);

    // The bot's process target; none without a launch.
    [[nodiscard]] std::optional<BackendProcessTarget> processTarget(const QString &botID, const OmpLaunchPlaces &places);

private:
    struct Record
    {
        std::optional<QString> executable;
        std::optional<QString> workingDirectory;
    };
    using Store = VersionedRecordStore<QString, Record>;

    Store m_store;
};

// The error the back-end factory answers for an omp agent it cannot launch.
[[nodiscard]] std::exception_ptr ompAgentNotConfigured();

} // namespace nemba
