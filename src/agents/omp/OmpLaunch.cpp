/*
 * Stores how each bot's omp is launched and turns that record into a process to start.
 * OmpLaunchStore keeps an executable and an optional project folder per bot ID; launch() reads
 * them back as an OmpLaunch, whose processTarget() checks the disk and builds the arguments and
 * environment. The checks are made at each launch rather than on saving, because files can
 * disappear in between. A bot without a usable record gives none, while a launch that is known but
 * cannot be carried out throws.
 */
#include "OmpLaunch.h"

#include "OmpAgentState.h"
#include "OmpInstallationScanner.h"

#include "BackendError.h"
#include "ResponsesTransportError.h"
#include "services/BackendSpawnCarrier.h"

#include <QDir>
#include <QFileInfo>

namespace nemba {

namespace {

// These keys are used for both reading and writing, so changing one makes the values already
// stored under it read as absent.
const QString executableKey = QStringLiteral("executable");
const QString workingDirectoryKey = QStringLiteral("workingDirectory");

// Takes `key` out of `fields`; false when it is there but not text.
bool takeText(QJsonObject &fields, const QString &key, std::optional<QString> &into)
{
    // take() removes the key even when its value is refused; what is left in `fields` are the keys
    // not asked for.
    const QJsonValue value = fields.take(key);
    if (value.isUndefined())
        return true;
    if (!value.isString())
        return false;
    into = value.toString();
    return true;
}

} // namespace

std::exception_ptr ompAgentNotConfigured()
{
    return std::make_exception_ptr(ResponsesTransportError(
        QStringLiteral("nemba:agent_not_configured"),
        QStringLiteral("Nemba could not find how to launch this agent's OMP. Add it again from Add Bot on this computer.")));
}

OmpLaunchPlaces OmpLaunchPlaces::live()
{
    return {OmpAgentState::defaultRoot(), QDir::homePath(), BackendSpawnCarrier::applicationEnvironment()};
}

BackendProcessTarget OmpLaunch::processTarget(const QString &botID, const OmpLaunchPlaces &places) const
{
    const QFileInfo program(executable);
    // Checked first, so a missing program is reported before any directory is set up for the bot.
    if (!program.isFile() || !program.isExecutable())
        throw BackendError::unreachable(QStringLiteral("There is no omp at ") + executable + QLatin1Char('.'));
    const auto folder = OmpAgentState::agentFolder(places.stateRoot, botID);
    if (!folder)
        std::rethrow_exception(ompAgentNotConfigured());
    const OmpAgentState state(*folder);
    // Comes before the project check, because without a chosen folder the project is one of the
    // state's own folders.
    state.ensureDirectories();

    const QString project = workingDirectory.value_or(state.workspaceFolder());
    // A file at that path fails as well, and so does an empty text, which value_or() keeps as a
    // chosen folder.
    if (!QFileInfo(project).isDir())
        throw BackendError::unreachable(QStringLiteral("The project folder ") + project + QStringLiteral(" is gone."));

    BackendProcessTarget target;
    target.executable = executable;
    target.arguments = {QStringLiteral("--mode"), QStringLiteral("rpc"), QStringLiteral("--session-dir"),
                        state.sessionsFolder(), QStringLiteral("--cwd"), project};
    // Passed only with a chosen folder; a launch in the bot's own workspace goes without it.
    if (workingDirectory)
        target.arguments.append(QStringLiteral("--allow-home"));
    // Holds PATH alone, computed from `places` so that a caller can supply another home and
    // environment.
    target.environment = {{QStringLiteral("PATH"), OmpInstallationScanner{places.home, places.environment}.searchPath()}};
    target.workingDirectory = project;
    return target;
}

OmpLaunchStore::OmpLaunchStore(UserDefaults &defaults)
    : m_store(defaults,
              Store::Configuration{
                  keyPrefix,
                  2,
                  [](const QString &botID) { return botID; },
                  [](const QString &suffix) -> std::optional<QString> { return suffix; },
                  [] { return Record{}; },
                  [](QJsonObject &fields) -> std::optional<Record> {
                      Record record;
                      // A missing key still gives a readable record with that field empty; only a
                      // value of another type makes the whole record unreadable.
                      if (!takeText(fields, executableKey, record.executable)
                          || !takeText(fields, workingDirectoryKey, record.workingDirectory))
                          return std::nullopt;
                      return record;
                  },
                  [](const Record &record) {
                      QJsonObject fields;
                      // An empty optional writes no key, which takeText() reads back as empty
                      // again.
                      if (record.executable)
                          fields.insert(executableKey, *record.executable);
                      if (record.workingDirectory)
                          fields.insert(workingDirectoryKey, *record.workingDirectory);
                      return fields;
                  },
                  [] { return std::make_exception_ptr(OmpLaunchError(OmpLaunchError::Kind::unreadableRecord)); },
              })
{
}

OmpLaunchStore &OmpLaunchStore::shared()
{
    // Built on the first call and shared by all later ones; the language makes that first
    // construction thread-safe.
    static OmpLaunchStore store(UserDefaults::standard());
    return store;
}

std::optional<OmpLaunch> OmpLaunchStore::launch(const QString &botID)
{
    // The resulting folder is discarded: this only tests whether agentFolder() accepts the ID, as
    // processTarget() does again with the real root.
    if (!OmpAgentState::agentFolder(QStringLiteral("/"), botID))
        return std::nullopt;
    const Store::Stored stored = m_store.stored(botID);
    const auto *readable = std::get_if<Store::Readable>(&stored);
    // An unreadable record counts as no launch here, whereas save() throws for it.
    if (!readable || !readable->record.executable)
        return std::nullopt;
    return OmpLaunch{*readable->record.executable, readable->record.workingDirectory};
}

void OmpLaunchStore::save(const QString &executable, const std::optional<QString> &workingDirectory,
                          const QString &botID)
{
    m_store.mutate(botID, [&](const Store::Stored &stored) -> std::optional<Record> {
        const auto *readable = std::get_if<Store::Readable>(&stored);
        // Throwing keeps a record that could not be understood from being replaced by a new one.
        if (!readable)
            throw OmpLaunchError(OmpLaunchError::Kind::unreadableRecord);
        // With nothing changed, no new record is handed to the store. An absent executable
        // compares equal to an empty text.
        if (readable->record.executable.value_or(QString()) == executable
            && readable->record.workingDirectory == workingDirectory)
            return std::nullopt;
        // Both fields are replaced together, so saving without a working directory drops the one
        // stored before.
        return Record{executable, workingDirectory};
    });
}

QStringList OmpLaunchStore::botIDs()
{
    return m_store.ids();
}

void OmpLaunchStore::remove(const QString &botID)
{
    m_store.remove(botID);
}

std::optional<BackendProcessTarget> OmpLaunchStore::processTarget(const QString &botID, const OmpLaunchPlaces &places)
{
    const auto found = launch(botID);
    // None means that no launch is known for the bot; failures of a known launch come out of the
    // call below as exceptions.
    if (!found)
        return std::nullopt;
    return found->processTarget(botID, places);
}

} // namespace nemba
