#include "HermesLaunchStore.h"

#include "HermesManagedSkill.h"

#include "BackendError.h"

#include <QDir>
#include <QFileInfo>

namespace nemba {

namespace {

const QString executableKey = QStringLiteral("executable");
const QString homeKey = QStringLiteral("home");

// Takes `key` out of `fields`; false when it is there but not text.
bool takeText(QJsonObject &fields, const QString &key, std::optional<QString> &into)
{
    const QJsonValue value = fields.take(key);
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
        return QStringLiteral("unreadableRecord");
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
    static HermesLaunchStore store(UserDefaults::standard());
    return store;
}

std::optional<HermesLaunch> HermesLaunchStore::launch(const QString &botID)
{
    const Store::Stored stored = m_store.stored(botID);
    const auto *readable = std::get_if<Store::Readable>(&stored);
    if (!readable || !readable->record.executable || !readable->record.home)
        return std::nullopt;
    return HermesLaunch{*readable->record.executable, *readable->record.home};
}

QStringList HermesLaunchStore::botIDs()
{
    return m_store.ids();
}

void HermesLaunchStore::remove(const QString &botID)
{
    m_store.remove(botID);
}

BackendProcessTarget hermesLaunchTarget(const QMap<QString, QString> &environment, const QString &executable,
                                        const QString &home)
{
    const QFileInfo interpreter(executable);
    if (!interpreter.isFile() || !interpreter.isExecutable())
        throw BackendError::unreachable(QStringLiteral("Enter a Hermes Python interpreter Nemba can run."));
    if (!QFileInfo(home).isDir())
        throw BackendError::unreachable(QStringLiteral("Enter a Hermes home Nemba can find."));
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
    return target;
}

} // namespace nemba
