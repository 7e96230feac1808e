#include "VersionedRecordStore.h"

#include "foundation/data/Json.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace nemba {

QString RecordStoreReentryError::description() const
{
    return QStringLiteral("A change to a stored record tried to use the same store again.");
}

namespace record_store_detail {

namespace {

const QString kVersion = QStringLiteral("version");

// Qt would write these as null; a record holding one cannot be stored faithfully.
bool holdsNonFinite(const QJsonValue &value)
{
    if (value.isDouble())
        return !std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &element) { return holdsNonFinite(element); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::any_of(object.begin(), object.end(), [](const QJsonValue &element) { return holdsNonFinite(element); });
    }
    return false;
}

} // namespace

Entry readEntry(const UserDefaults &defaults, const QString &key, std::optional<qint64> version)
{
    Entry entry;
    // Only a data value is an entry; anything else under the key is as good as none.
    const std::optional<QByteArray> data = defaults.data(key);
    if (!data)
        return entry;
    entry.present = true;
    QJsonValue parsed;
    try {
        parsed = parseJson(*data);
    } catch (const DecodingError &) {
        return entry;
    }
    if (!parsed.isObject())
        return entry;
    entry.fields = parsed.toObject();
    if (version) {
        const QJsonValue found = entry.fields.take(kVersion);
        if (!found.isUndefined()) {
            if (found.isBool())
                return entry;
            try {
                if (JsonNode(found).decode<qint64>() > *version)
                    return entry;
            } catch (const DecodingError &) {
                return entry;
            }
        }
    }
    entry.readable = true;
    return entry;
}

std::optional<QByteArray> serializeEntry(QJsonObject fields, std::optional<qint64> version, const QJsonObject &recordFields)
{
    if (version)
        fields.insert(kVersion, *version);
    for (auto it = recordFields.begin(); it != recordFields.end(); ++it)
        fields.insert(it.key(), it.value());
    if (holdsNonFinite(fields))
        return std::nullopt;
    return serializeJson(fields);
}

ReentryGuard::ReentryGuard(QMutex &lock, std::atomic<std::thread::id> &owner)
    : m_lock(lock)
    , m_owner(owner)
{
    // Only this thread ever stores its own id here, and it clears it before
    // unlocking, so seeing it means this thread already holds the lock.
    if (m_owner.load() == std::this_thread::get_id())
        throw RecordStoreReentryError();
    m_lock.lock();
    m_owner.store(std::this_thread::get_id());
}

ReentryGuard::~ReentryGuard()
{
    m_owner.store(std::thread::id());
    m_lock.unlock();
}

} // namespace record_store_detail

} // namespace nemba
