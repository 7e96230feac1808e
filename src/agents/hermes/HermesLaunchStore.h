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

// How to start one bot's Hermes: its Python interpreter and its Hermes home
// (a root or a profile folder), both absolute paths.
struct HermesLaunch
{
    QString executable;
    QString home;

    friend bool operator==(const HermesLaunch &, const HermesLaunch &) = default;
};

class HermesLaunchStoreError : public NembaError
{
public:
    enum class Kind {
        // The stored record cannot be read, or the record cannot be written.
        unreadableRecord,
    };

    explicit HermesLaunchStoreError(Kind kind)
        : m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
};

// The launch record of each Hermes bot, kept outside the roster in the user
// defaults: "hermes.launch.<bot id>" holds {"version": 1, "executable",
// "home"} as JSON data; other keys are kept as they are.
class HermesLaunchStore
{
public:
    static inline const QString keyPrefix = QStringLiteral("hermes.launch.");

    explicit HermesLaunchStore(UserDefaults &defaults);

    // The application's one store, over the standard defaults.
    [[nodiscard]] static HermesLaunchStore &shared();

    // The bot's launch; none when its record is missing, incomplete or unreadable.
    // Safe from any thread.
    [[nodiscard]] std::optional<HermesLaunch> launch(const QString &botID);
    // Stores the bot's interpreter and home, keeping the record's other keys;
    // writes nothing when both are already stored as given. Throws
    // HermesLaunchStoreError::unreadableRecord, writing nothing, when the
    // stored record cannot be read or the new one cannot be written.
    void save(const QString &executable, const QString &home, const QString &botID);
    // The bots that have a stored record, readable or not.
    [[nodiscard]] QStringList botIDs();
    void remove(const QString &botID);

private:
    struct Record
    {
        std::optional<QString> executable;
        std::optional<QString> home;
    };
    using Store = VersionedRecordStore<QString, Record>;

    Store m_store;
};

// The child process of a Hermes TUI gateway: the interpreter running
// "-m tui_gateway.entry" in the user's home folder, with HERMES_HOME and the
// skill list ("HERMES_TUI_SKILLS" of `environment` with Nemba's skill last)
// set over the base environment, and PYTHONPATH and PYTHONHOME removed.
// Installs or refreshes Nemba's skill in the home first. Throws
// BackendError::unreachable for an interpreter that cannot be run or a home
// that is no folder (the interpreter is checked first), and the skill's own
// error. Blocking file work: call it off the UI thread.
// The source checkout an interpreter belongs to: the folder holding
// "venv/bin/<interpreter>" and a "tui_gateway" folder; none otherwise. A
// checkout's gateway runs there with PYTHONPATH and HERMES_PYTHON_SRC_ROOT
// naming it (PYTHONHOME still removed).
[[nodiscard]] std::optional<QString> hermesSourceRoot(const QString &interpreter);

// The Python interpreter that runs the Hermes home at `home`:
// "hermes-agent/venv/bin/python" in the home, or in the root above "profiles"
// for a profile folder; none when blank or not an executable file.
[[nodiscard]] std::optional<QString> hermesInterpreter(const QString &home);

// `home` trimmed, "~" expanded, links resolved and without a trailing "/"
// (but for "/" itself), so two spellings of one home compare equal. A path
// that does not exist keeps its cleaned form. Empty for a blank path.
[[nodiscard]] QString normalizedHermesHome(const QString &home);

[[nodiscard]] BackendProcessTarget hermesLaunchTarget(const QMap<QString, QString> &environment,
                                                      const QString &executable, const QString &home);

} // namespace nemba
