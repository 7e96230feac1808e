#pragma once

#include "GatewayInbox.h"

#include "BackendAttachment.h"
#include "BackendFile.h"
#include "BackendFileHandle.h"
#include "FileRepresentation.h"
#include "NembaFile.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <variant>

namespace nemba {

// The records behind NembaFileStore, and all of its disk work: used only on
// the store's own thread, one operation at a time. Per file it knows who may
// read it, which agent it belongs to, where its bytes can be loaded again (an
// agent's handle or a remote URL), and which copies of its bytes and preview
// are kept in the inbox. The records live in "files.json" in the inbox's root.
//
// An operation that changes the records marks them changed; the store saves
// them once for a run of such operations (takeChanges, save), then sweeps the
// inbox when one of them wrote to it (takeSweep). Failures are
// ResponsesTransportError values, or the inbox's own.
class NembaFileRecords
{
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

    // Reads nothing yet.
    explicit NembaFileRecords(GatewayInbox inbox);

    // Reads "files.json" and keeps the entries whose bytes can still be had.
    // A file that does not decode is moved aside.
    void load();
    // Bounds the inbox by age and size.
    void sweep();

    NembaFile store(const QByteArray &bytes, const QString &name, const QString &mimeType, const QString &agentID,
                    const QString &ownerID, const QString &fileID);
    NembaFile registerFile(const BackendFile &file, const QString &sessionID, const QString &agentID,
                           const QString &ownerID);
    [[nodiscard]] std::optional<QByteArray> cachedData(const QString &fileID, FileRepresentation representation,
                                                       const QString &agentID, const QString &ownerID);
    // Whether the file is an image a preview is made for; `digest` is its original's.
    [[nodiscard]] bool wantsPreview(const QString &fileID, const QString &agentID, const QString &ownerID,
                                    std::optional<QString> &digest) const;
    // Keeps a preview made from the original of digest `originalDigest`;
    // "nemba:file_unavailable" when the file changed meanwhile.
    void keepPreview(const QString &fileID, const QString &agentID, const QString &ownerID,
                     const std::optional<QString> &originalDigest, const QByteArray &preview);
    [[nodiscard]] Source source(const QString &fileID, const QString &agentID, const QString &ownerID) const;
    [[nodiscard]] std::optional<NembaFile> fileRecord(const QString &fileID, const QString &agentID,
                                                      const QString &ownerID) const;
    void storeLoaded(const QByteArray &bytes, const QString &fileID, const QString &agentID, const QString &ownerID);
    [[nodiscard]] BackendAttachment attachment(const QString &fileID, const QString &agentID,
                                               const QString &ownerID) const;

    // The encoded records when they changed since the last call; none when
    // unchanged or when no save may replace the file.
    [[nodiscard]] std::optional<QByteArray> takeChanges();
    // Writes encoded records to "files.json", beside it first and then renamed into place.
    void save(const QByteArray &encoded) const;
    // True once after an operation wrote to the inbox.
    [[nodiscard]] bool takeSweep();

    // "<agent>/<file>", each percent-encoded.
    [[nodiscard]] static QString entryKey(const QString &agentID, const QString &fileID);

    [[nodiscard]] const GatewayInbox &inbox() const { return m_inbox; }
    [[nodiscard]] QString filesPath() const;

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
    bool m_changed = false;
    bool m_sweepWanted = false;
};

} // namespace nemba
