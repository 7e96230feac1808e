#pragma once

#include "foundation/system/NembaError.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace nemba {

// The folder of files that travel through the gateway, content-addressed per
// owner key: each file is named after the digest of its bytes, written under a
// partial name and renamed only once complete and verified. A sweep bounds the
// folder by age and total size. Holds no state besides its root: the folder
// is the state, read afresh by every operation.
class GatewayInbox
{
public:
    static constexpr qint64 largestFile = 104'857'600;
    static constexpr qint64 partialLifetimeSeconds = 3'600;
    static constexpr qint64 storedLifetimeSeconds = 604'800;
    static constexpr qint64 sizeCap = 2'147'483'648;

    class Failure : public NembaError
    {
    public:
        // In case order.
        enum class Kind { tooLarge, malformedDigest, sizeMismatch, digestMismatch, unwritable };

        explicit Failure(Kind kind)
            : m_kind(kind)
        {
        }
        [[nodiscard]] Kind kind() const { return m_kind; }
        [[nodiscard]] QString description() const override;

    private:
        Kind m_kind;
    };

    // Gives the next chunk of a file's bytes; empty at the end.
    using ChunkSource = std::function<QByteArray()>;

    explicit GatewayInbox(QString root)
        : m_root(std::move(root))
    {
    }

    [[nodiscard]] const QString &root() const { return m_root; }

    // The digest that names stored bytes: the first 16 bytes of their SHA-256,
    // lower-case hexadecimal.
    [[nodiscard]] static QString digest(const QByteArray &bytes);
    // Exactly 32 characters of "0123456789abcdef"; upper case is malformed.
    [[nodiscard]] static bool isWellFormedDigest(const QString &digest);

    // The owner key's folder (not created).
    [[nodiscard]] QString directory(const QString &ownerKey) const;
    // Where the stored file goes; throws malformedDigest. Creates nothing.
    [[nodiscard]] QString filePath(const QString &ownerKey, const QString &digest, const QString &mimeType) const;
    // The stored file when it exists, its modification date set to now first
    // so that a file in use counts as new; none also for a malformed digest.
    [[nodiscard]] std::optional<QString> existingFile(const QString &ownerKey, const QString &digest,
                                                      const QString &mimeType) const;
    // Sets the file's modification date to now; a failure is ignored.
    static void touch(const QString &path);

    // Writes `byteCount` bytes from `next` as the file of `digest` and gives
    // its final path. Throws Failure, or the error of a file write; a failed
    // write leaves no partial file behind.
    QString store(const QString &ownerKey, const QString &digest, const QString &mimeType, qint64 byteCount,
                  const ChunkSource &next) const;
    // The whole file in one chunk.
    QString write(const QString &ownerKey, const QByteArray &bytes, const QString &mimeType,
                  const QString &digest) const;

    // Removes partial files older than an hour and stored files older than 7
    // days, then the oldest stored files while the rest exceed `cap` bytes,
    // and finally empty owner folders. Never fails.
    void sweep(const QDateTime &now, qint64 cap) const;
    void removeAll() const;

private:
    QString m_root;
};

} // namespace nemba
