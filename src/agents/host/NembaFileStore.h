#pragma once

#include "GatewayInbox.h"

#include "BackendAttachment.h"
#include "BackendFile.h"
#include "BackendFileHandle.h"
#include "FileRepresentation.h"
#include "NembaFile.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>
#include <variant>

namespace nemba {

// The record of every file the local agent host hands out: uploads of its
// callers and files its agents produce. Per file it knows who may read it,
// which agent it belongs to, where its bytes can be loaded again (an agent's
// handle or a remote URL), and which copies of its bytes and preview are kept
// in the inbox. The records live in "files.json" in the inbox's root.
//
// Lives on the main thread. Every operation runs to its end without
// interleaving, except makePreview while the preview is made on a worker.
// Failures are ResponsesTransportError values, or the inbox's own.
class NembaFileStore : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 largestFile = GatewayInbox::largestFile;

    // Where a file's bytes can be loaded again.
    struct Source
    {
        QString agentID;
        QString sessionID;
        QString mimeType;
        std::variant<BackendFileHandle, QUrl> content;
    };

    // Sweeps the inbox, then reads "files.json" and keeps the entries whose
    // bytes can still be had. A file that does not decode is moved aside.
    explicit NembaFileStore(GatewayInbox inbox, QObject *parent = nullptr);

    // Stores uploaded or inline bytes as the file `fileID` of the agent,
    // readable by `ownerID`.
    NembaFile store(const QByteArray &bytes, const QString &name, const QString &mimeType, const QString &agentID,
                    const QString &ownerID, const QString &fileID);
    // Records a file an agent produced in a session.
    NembaFile registerFile(const BackendFile &file, const QString &sessionID, const QString &agentID,
                           const QString &ownerID);
    // The stored bytes of the representation, or none when no copy is kept.
    [[nodiscard]] std::optional<QByteArray> cachedData(const QString &fileID, FileRepresentation representation,
                                                       const QString &agentID, const QString &ownerID);
    // A JPEG preview of an image file, made from `original` once and kept;
    // other files give `original` back unchanged.
    [[nodiscard]] QCoro::Task<QByteArray> makePreview(QString fileID, QString agentID, QString ownerID,
                                                      QByteArray original);
    [[nodiscard]] Source source(const QString &fileID, const QString &agentID, const QString &ownerID) const;
    [[nodiscard]] std::optional<NembaFile> fileRecord(const QString &fileID, const QString &agentID,
                                                      const QString &ownerID) const;
    // Keeps the original bytes loaded again from the file's source.
    void storeLoaded(const QByteArray &bytes, const QString &fileID, const QString &agentID, const QString &ownerID);
    // A caller's stored file handed to an agent with a turn.
    [[nodiscard]] BackendAttachment attachment(const QString &fileID, const QString &agentID,
                                               const QString &ownerID) const;

    // "<agent>/<file>", each percent-encoded.
    [[nodiscard]] static QString entryKey(const QString &agentID, const QString &fileID);

    [[nodiscard]] const GatewayInbox &inbox() const { return m_inbox; }

private:
    struct Entry
    {
        NembaFile file;
        QStringList ownerIDs;
        QString agentID;
        std::optional<QString> digest;
        std::optional<QString> previewDigest;
        std::optional<QString> sessionID;
        std::optional<QString> handle;
        std::optional<QUrl> remoteURL;

        [[nodiscard]] bool isReadableBy(const QString &ownerID) const { return ownerIDs.contains(ownerID); }
        void addOwner(const QString &ownerID);
        [[nodiscard]] QJsonObject toJson() const;
        [[nodiscard]] static Entry fromJson(const JsonNode &node);
    };

    [[nodiscard]] QString filesPath() const;
    void load();
    void save();
    void sweep();
    // The entry under the key when `ownerID` may read it; otherwise "nemba:file_not_found".
    [[nodiscard]] const Entry &readableEntry(const QString &fileID, const QString &agentID,
                                             const QString &ownerID) const;
    // The stored copy of a representation: the agent's folder, then each owner's.
    [[nodiscard]] std::optional<QString> storedPath(const Entry &entry, FileRepresentation representation,
                                                    bool touch = true) const;

    GatewayInbox m_inbox;
    QHash<QString, Entry> m_entries;
    // False when a "files.json" that could not be read stayed in place: no save may replace it.
    bool m_canSave = true;
};

} // namespace nemba
