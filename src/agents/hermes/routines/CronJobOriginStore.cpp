/*
 * Keeps one record per back end that maps job ids to origin session ids, and does its reading and
 * writing through a versioned record store. The constructor gives that store the two conversions
 * between a record and its JSON; record and forget then change a record inside the store's mutate,
 * after changeableRecord has ruled out what cannot be read. Readers get an empty map for an
 * unreadable record, while writers throw.
 */
#include "CronJobOriginStore.h"

namespace nemba {

namespace {

const QString originsKey = QStringLiteral("origins");

} // namespace

QString CronJobOriginStoreError::description() const
{
    switch (m_kind) {
    case Kind::unreadableRecord:
        return QStringLiteral("Nemba could not read or save which chats this bot's routines came from.");
    case Kind::unreadableMappings:
        return QStringLiteral("Nemba could not read which chat this routine came from.");
    }
    return QString();
}

CronJobOriginStore::CronJobOriginStore(UserDefaults &defaults)
    : m_store(defaults,
              Store::Configuration{
                  keyPrefix,
                  std::nullopt,
                  [](const BackendID &id) { return id.rawValue; },
                  [](const QString &suffix) -> std::optional<BackendID> { return BackendID{suffix}; },
                  [] { return Record{}; },
                  [](QJsonObject &fields) -> std::optional<Record> {
                      Record record;
                      // No origins field means an empty record, but a field of another type makes
                      // the whole record unreadable.
                      if (!fields.contains(originsKey))
                          return record;
                      const QJsonValue origins = fields.take(originsKey);
                      if (!origins.isObject())
                          return std::nullopt;
                      const QJsonObject entries = origins.toObject();
                      for (auto it = entries.begin(); it != entries.end(); ++it) {
                          // One entry of the wrong type does not spoil the record: {"a": "s1",
                          // "b": 5} gives the origin s1 for a and keeps 5 aside for b.
                          if (it.value().isString())
                              record.origins.insert(it.key(), it.value().toString());
                          else
                              record.unreadableOrigins.insert(it.key(), it.value());
                      }
                      return record;
                  },
                  [](const Record &record) {
                      // Starts from the entries kept aside, so they are written back with the
                      // readable ones. The two sets share no job id: decoding puts an entry in one
                      // of them, and changeableRecord refuses a job whose entry was unreadable.
                      QJsonObject origins = record.unreadableOrigins;
                      for (auto it = record.origins.begin(); it != record.origins.end(); ++it)
                          origins.insert(it.key(), it.value());
                      return QJsonObject{{originsKey, origins}};
                  },
                  [] { return std::make_exception_ptr(CronJobOriginStoreError(CronJobOriginStoreError::Kind::unreadableRecord)); },
              })
{
}

CronJobOriginStore &CronJobOriginStore::shared()
{
    static CronJobOriginStore store(UserDefaults::standard());
    return store;
}

QMap<QString, QString> CronJobOriginStore::originMap(const BackendID &backendID)
{
    const Store::Stored stored = m_store.stored(backendID);
    if (const auto *readable = std::get_if<Store::Readable>(&stored))
        return readable->record.origins;
    return {};
}

// The reference returned points into `stored` and must not outlive it; callers copy the record
// before they change it.
const CronJobOriginStore::Record &CronJobOriginStore::changeableRecord(const Store::Stored &stored, const QString &jobID)
{
    const auto *readable = std::get_if<Store::Readable>(&stored);
    if (!readable)
        throw CronJobOriginStoreError(CronJobOriginStoreError::Kind::unreadableRecord);
    if (readable->record.unreadableOrigins.contains(jobID))
        throw CronJobOriginStoreError(CronJobOriginStoreError::Kind::unreadableMappings);
    return readable->record;
}

void CronJobOriginStore::record(const QString &origin, const QString &jobID, const BackendID &backendID)
{
    m_store.mutate(backendID, [&](const Store::Stored &stored) -> std::optional<Record> {
        const Record &current = changeableRecord(stored, jobID);
        // value() gives an empty string for a missing job, so contains() is needed to tell that
        // from a stored empty origin.
        if (current.origins.contains(jobID) && current.origins.value(jobID) == origin)
            return std::nullopt;
        Record changed = current;
        changed.origins.insert(jobID, origin);
        return changed;
    });
}

void CronJobOriginStore::forget(const QString &jobID, const BackendID &backendID)
{
    m_store.mutate(backendID, [&](const Store::Stored &stored) -> std::optional<Record> {
        const Record &current = changeableRecord(stored, jobID);
        // Forgetting an unknown job changes nothing, yet an unreadable record has already thrown
        // by here.
        if (!current.origins.contains(jobID))
            return std::nullopt;
        Record changed = current;
        changed.origins.remove(jobID);
        return changed;
    });
}

QList<BackendID> CronJobOriginStore::storedBackendIDs()
{
    return m_store.ids();
}

void CronJobOriginStore::removeRecord(const BackendID &backendID)
{
    m_store.remove(backendID);
}

} // namespace nemba
