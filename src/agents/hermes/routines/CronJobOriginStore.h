#pragma once

#include "BackendID.h"

#include "foundation/system/NembaError.h"
#include "platform/UserDefaults.h"
#include "services/VersionedRecordStore.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

namespace nemba {

class CronJobOriginStoreError : public NembaError
{
public:
    enum class Kind {
        // The back end's stored record could not be read, or not written.
        unreadableRecord,
        // The stored entry of the job in question could not be read.
        unreadableMappings,
    };

    explicit CronJobOriginStoreError(Kind kind)
        : m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The case name, for the log.
    [[nodiscard]] QString description() const override;

    friend bool operator==(const CronJobOriginStoreError &a, const CronJobOriginStoreError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// For each Hermes back end, the chat session each of its cron jobs was made
// in: Hermes does not remember it. One record per back end in the user
// defaults; a record this store cannot read is never overwritten, and an
// entry it cannot read is written back as it was.
class CronJobOriginStore
{
public:
    explicit CronJobOriginStore(UserDefaults &defaults);

    // The application's one store, over the standard defaults.
    [[nodiscard]] static CronJobOriginStore &shared();

    // Job id to origin session id; empty when absent or unreadable.
    [[nodiscard]] QMap<QString, QString> originMap(const BackendID &backendID);
    // Throw CronJobOriginStoreError.
    void record(const QString &origin, const QString &jobID, const BackendID &backendID);
    void forget(const QString &jobID, const BackendID &backendID);

    [[nodiscard]] QList<BackendID> storedBackendIDs();
    void removeRecord(const BackendID &backendID);

    static inline const QString keyPrefix = QStringLiteral("hermes.cronOrigins.");

private:
    struct Record
    {
        QMap<QString, QString> origins;
        // Entries that are not text, kept to be written back unchanged.
        QJsonObject unreadableOrigins;
    };
    using Store = VersionedRecordStore<BackendID, Record>;

    // The record of a read-change-write for `jobID`; throws when either is unreadable.
    static const Record &changeableRecord(const Store::Stored &stored, const QString &jobID);

    Store m_store;
};

} // namespace nemba
