#pragma once

#include "platform/UserDefaults.h"

#include "foundation/data/Json.h"
#include "foundation/system/NembaError.h"

#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <atomic>
#include <concepts>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <variant>

namespace nemba {

// A record store's transformation called back into the same store. The store's
// lock is held while a transformation runs, so the call would never return.
class RecordStoreReentryError : public NembaError
{
public:
    [[nodiscard]] QString description() const override;
};

namespace record_store_detail {

// What reading one entry found, before the record's own decoder ran.
struct Entry
{
    bool present = false;  // a data value exists under the key
    bool readable = false; // valid JSON object of a version this store reads
    QJsonObject fields;    // without "version" when the store is versioned
};

[[nodiscard]] Entry readEntry(const UserDefaults &defaults, const QString &key, std::optional<qint64> version);
// The bytes to store, or none when a value cannot be written as JSON.
[[nodiscard]] std::optional<QByteArray> serializeEntry(QJsonObject fields, std::optional<qint64> version,
                                                       const QJsonObject &recordFields);

// Marks the thread that holds a store's lock, so a call from inside a
// transformation is refused instead of waiting on itself.
class ReentryGuard
{
public:
    explicit ReentryGuard(QMutex &lock, std::atomic<std::thread::id> &owner);
    ~ReentryGuard();
    ReentryGuard(const ReentryGuard &) = delete;
    ReentryGuard &operator=(const ReentryGuard &) = delete;

private:
    QMutex &m_lock;
    std::atomic<std::thread::id> &m_owner;
};

} // namespace record_store_detail

// Records kept one per identifier in the user defaults, each as the bytes of a
// JSON object under "<keyPrefix><keyString(id)>". Fields this version does not
// understand are carried along when a record is rewritten, and an entry of a
// newer format version is never replaced. Every operation runs under one lock,
// and no record is cached: two stores over the same defaults see each other's writes.
// The defaults' change signal for a written entry comes while the lock is held,
// so a slot connected directly must not use the same store on that thread.
template<typename Id, typename Record>
class VersionedRecordStore
{
public:
    struct Configuration
    {
        QString keyPrefix;
        // The format version written and the newest one read; none when unversioned.
        std::optional<qint64> version;
        std::function<QString(const Id &)> keyString;
        // The identifier a key's suffix names, or none.
        std::function<std::optional<Id>(const QString &)> idFromKeySuffix;
        std::function<Record()> makeEmpty;
        // Reads a record and removes every key it understood from `fields`; none
        // when the object is not a valid record.
        std::function<std::optional<Record>(QJsonObject &fields)> decodeFields;
        std::function<QJsonObject(const Record &)> encodeFields;
        // Thrown when an entry cannot be written as JSON.
        std::function<std::exception_ptr()> unwritableError;
    };

    // The entry was read, or there was none (then `record` is makeEmpty() and
    // `unrecognized` is empty); `unrecognized` holds what the decoder left.
    struct Readable
    {
        Record record;
        QJsonObject unrecognized;
    };
    // An entry exists that this version cannot read.
    struct Unreadable
    {
    };
    using Stored = std::variant<Readable, Unreadable>;

    VersionedRecordStore(UserDefaults &defaults, Configuration configuration)
        : m_defaults(defaults)
        , m_configuration(std::move(configuration))
    {
    }

    VersionedRecordStore(const VersionedRecordStore &) = delete;
    VersionedRecordStore &operator=(const VersionedRecordStore &) = delete;

    [[nodiscard]] Stored stored(const Id &id)
    {
        record_store_detail::ReentryGuard guard(m_lock, m_owner);
        return read(key(id));
    }

    // Reads the entry, hands it to `transform` and writes the record it returns,
    // all under the lock. Nothing is written when `transform` returns none or
    // throws (its error passes through), nor when the entry is unreadable.
    // Throws RecordStoreReentryError when called from inside a transformation.
    template<typename Transform>
        requires std::invocable<Transform &, const Stored &>
    void mutate(const Id &id, Transform &&transform)
    {
        record_store_detail::ReentryGuard guard(m_lock, m_owner);
        const QString entryKey = key(id);
        const Stored current = read(entryKey);
        std::optional<Record> changed = transform(current);
        if (!changed)
            return;
        const auto *readable = std::get_if<Readable>(&current);
        if (!readable)
            return; // an entry this version cannot read is never replaced
        std::optional<QByteArray> bytes;
        try {
            bytes = record_store_detail::serializeEntry(readable->unrecognized, m_configuration.version,
                                                        m_configuration.encodeFields(*changed));
        } catch (const EncodingError &) {
        }
        if (!bytes)
            std::rethrow_exception(m_configuration.unwritableError());
        m_defaults.set(entryKey, *bytes);
    }

    // The identifiers of every entry of this store, in no particular order.
    [[nodiscard]] QList<Id> ids()
    {
        record_store_detail::ReentryGuard guard(m_lock, m_owner);
        QList<Id> result;
        const QStringList keys = m_defaults.keys();
        for (const QString &entryKey : keys) {
            if (!entryKey.startsWith(m_configuration.keyPrefix))
                continue;
            if (auto id = m_configuration.idFromKeySuffix(entryKey.mid(m_configuration.keyPrefix.size())))
                result.append(std::move(*id));
        }
        return result;
    }

    void remove(const Id &id)
    {
        record_store_detail::ReentryGuard guard(m_lock, m_owner);
        m_defaults.remove(key(id));
    }

private:
    [[nodiscard]] QString key(const Id &id) const { return m_configuration.keyPrefix + m_configuration.keyString(id); }

    [[nodiscard]] Stored read(const QString &entryKey) const
    {
        record_store_detail::Entry entry = record_store_detail::readEntry(m_defaults, entryKey, m_configuration.version);
        if (!entry.present)
            return Readable{m_configuration.makeEmpty(), {}};
        if (!entry.readable)
            return Unreadable{};
        std::optional<Record> record = m_configuration.decodeFields(entry.fields);
        if (!record)
            return Unreadable{};
        return Readable{std::move(*record), std::move(entry.fields)};
    }

    UserDefaults &m_defaults;
    QMutex m_lock;
    std::atomic<std::thread::id> m_owner;
    const Configuration m_configuration;
};

} // namespace nemba
