/*
 * Remembers for each bot which Python interpreter and Hermes home to launch it with, and builds
 * the process to start from such a pair. The store keeps both paths as optional texts in a record
 * per bot id and hands out a launch only when both are there. The free functions work on the
 * paths: they find the interpreter belonging to a home, bring a home to one spelling, and
 * recognize a source checkout around an interpreter. hermesLaunchTarget() checks both paths before
 * it installs the managed skill and fills in the environment.
 */
#include "HermesLaunchStore.h"

#include "HermesManagedSkill.h"

#include "BackendError.h"
#include "services/LocalAgentFile.h"

#include <QDir>
#include <QFileInfo>

namespace nemba {

namespace {

// These names are in saved records: under a changed name, the old value would read as not set.
const QString executableKey = QStringLiteral("executable");
const QString homeKey = QStringLiteral("home");

// Takes `key` out of `fields`; false when it is there but not text.
bool takeText(QJsonObject &fields, const QString &key, std::optional<QString> &into)
{
    // Taking the field out leaves in `fields` just what this record does not know.
    const QJsonValue value = fields.take(key);
    // A missing or null field is fine and leaves `into` unset.
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    into = value.toString();
    return true;
}

} // namespace

QString HermesLaunchStoreError::description() const
{
    switch (m_kind) {
    case Kind::unreadableRecord:
        return QStringLiteral("Nemba could not read or save how to launch this Hermes bot.");
    }
    return QString();
}

HermesLaunchStore::HermesLaunchStore(UserDefaults &defaults)
    : m_store(defaults,
              Store::Configuration{
                  keyPrefix,
                  1,
                  [](const QString &botID) { return botID; },
                  [](const QString &suffix) -> std::optional<QString> { return suffix; },
                  [] { return Record{}; },
                  [](QJsonObject &fields) -> std::optional<Record> {
                      Record record;
                      // One field of the wrong type makes the whole record undecodable, rather
                      // than half of it being used.
                      if (!takeText(fields, executableKey, record.executable) || !takeText(fields, homeKey, record.home))
                          return std::nullopt;
                      return record;
                  },
                  [](const Record &record) {
                      QJsonObject fields;
                      if (record.executable)
                          fields.insert(executableKey, *record.executable);
                      if (record.home)
                          fields.insert(homeKey, *record.home);
                      return fields;
                  },
                  [] {
                      return std::make_exception_ptr(
                          HermesLaunchStoreError(HermesLaunchStoreError::Kind::unreadableRecord));
                  },
              })
{
}

HermesLaunchStore &HermesLaunchStore::shared()
{
    // Built at the first call, and shared by all callers from then on.
    static HermesLaunchStore store(UserDefaults::standard());
    return store;
}

std::optional<HermesLaunch> HermesLaunchStore::launch(const QString &botID)
{
    const Store::Stored stored = m_store.stored(botID);
    const auto *readable = std::get_if<Store::Readable>(&stored);
    // An unreadable record and one with a path missing look the same to the caller: no launch.
    if (!readable || !readable->record.executable || !readable->record.home)
        return std::nullopt;
    return HermesLaunch{*readable->record.executable, *readable->record.home};
}

void HermesLaunchStore::save(const QString &executable, const QString &home, const QString &botID)
{
    m_store.mutate(botID, [&](const Store::Stored &stored) -> std::optional<Record> {
        const auto *readable = std::get_if<Store::Readable>(&stored);
        // A record that cannot be read is not written over; the caller gets the error instead.
        if (!readable)
            throw HermesLaunchStoreError(HermesLaunchStoreError::Kind::unreadableRecord);
        // Nothing changed, so there is no new record to give.
        if (readable->record.executable == executable && readable->record.home == home)
            return std::nullopt;
        return Record{executable, home};
    });
}

QStringList HermesLaunchStore::botIDs()
{
    return m_store.ids();
}

void HermesLaunchStore::remove(const QString &botID)
{
    m_store.remove(botID);
}

namespace {

// Trimmed and with "~" expanded; empty for a blank path.
QString expandedHome(const QString &home)
{
    const QString trimmed = home.trimmed();
    return trimmed.isEmpty() ? QString() : LocalAgentFile::expandedPath(trimmed);
}

} // namespace

std::optional<QString> hermesInterpreter(const QString &home)
{
    const QString expanded = expandedHome(home);
    if (expanded.isEmpty())
        return std::nullopt;
    // Cleaning drops a trailing slash, without which path() below would name the folder itself
    // instead of its parent.
    const QString standardized = QDir::cleanPath(expanded);
    const QFileInfo info(standardized);
    // A profile runs on the interpreter of the root above "profiles".
    const QString parent = info.path();
    // For "/a/.hermes/profiles/work" the parent is named "profiles", so the root is "/a/.hermes"
    // and the interpreter "/a/.hermes/hermes-agent/venv/bin/python". A home of "/a/.hermes" is its
    // own root.
    const QString root = QFileInfo(parent).fileName() == QLatin1String("profiles") ? QFileInfo(parent).path()
                                                                                     : standardized;
    const QFileInfo candidate(QDir(root).filePath(QStringLiteral("hermes-agent/venv/bin/python")));
    if (!candidate.isFile() || !candidate.isExecutable())
        return std::nullopt;
    return candidate.filePath();
}

// Gives one spelling for a home, so that two ways of writing it compare equal: "~" is expanded and
// links are resolved if the path exists. A blank home stays empty.
QString normalizedHermesHome(const QString &home)
{
    const QString expanded = expandedHome(home);
    if (expanded.isEmpty())
        return QString();
    const QString cleaned = QDir::cleanPath(expanded);
    // Empty for a path that does not exist: then the cleaned spelling stands.
    QString path = QFileInfo(cleaned).canonicalFilePath();
    if (path.isEmpty())
        path = cleaned;
    // The length check keeps "/" itself whole.
    if (path.size() >= 2 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Walks up from the interpreter by folder name: "/a/src/venv/bin/python" gives "/a/src", provided
// that holds a "tui_gateway" folder. Any other layout gives none.
std::optional<QString> hermesSourceRoot(const QString &interpreter)
{
    // Not resolved through links: a venv's python is usually one.
    const QDir bin = QFileInfo(interpreter).absoluteDir();
    if (bin.dirName() != QLatin1String("bin"))
        return std::nullopt;
    QDir venv = bin;
    if (!venv.cdUp() || venv.dirName() != QLatin1String("venv"))
        return std::nullopt;
    QDir root = venv;
    if (!root.cdUp() || !QFileInfo(root.filePath(QStringLiteral("tui_gateway"))).isDir())
        return std::nullopt;
    return QDir::cleanPath(root.absolutePath());
}

// Both paths are used as given. QFileInfo does not expand "~", so a home such as "~/.hermes" has
// to be expanded before it comes here.
BackendProcessTarget hermesLaunchTarget(const QMap<QString, QString> &environment, const QString &executable,
                                        const QString &home)
{
    const QFileInfo interpreter(executable);
    if (!interpreter.isFile() || !interpreter.isExecutable())
        throw BackendError::unreachable(QStringLiteral("Enter a Hermes Python interpreter Nemba can run."));
    if (!QFileInfo(home).isDir())
        throw BackendError::unreachable(QStringLiteral("Enter a Hermes home Nemba can find."));
    // Comes after the checks, so a mistyped home throws before anything is installed.
    HermesManagedSkill::installManagedHermesSkill(home);

    BackendProcessTarget target;
    target.executable = executable;
    target.arguments = {QStringLiteral("-m"), QStringLiteral("tui_gateway.entry")};
    target.environment = {
        {QStringLiteral("HERMES_HOME"), home},
        {QStringLiteral("HERMES_TUI_SKILLS"), HermesManagedSkill::hermesTUISkillsValue(environment)},
    };
    // The interpreter's own virtual environment must not be steered from outside.
    target.unsetEnvironment = {QStringLiteral("PYTHONPATH"), QStringLiteral("PYTHONHOME")};
    target.workingDirectory = QDir::homePath();
    // An interpreter in a source checkout's own "venv" runs the gateway as
    // the checkout's launcher does: from the checkout, which is the import
    // path and the named source root.
    if (const std::optional<QString> root = hermesSourceRoot(executable)) {
        target.environment.insert(QStringLiteral("PYTHONPATH"), *root);
        target.environment.insert(QStringLiteral("HERMES_PYTHON_SRC_ROOT"), *root);
        // PYTHONPATH leaves the list because the target now sets it itself; it would otherwise be
        // both set and unset.
        target.unsetEnvironment = {QStringLiteral("PYTHONHOME")};
        target.workingDirectory = *root;
    }
    return target;
}

} // namespace nemba
