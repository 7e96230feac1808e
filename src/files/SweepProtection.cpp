/*
 * Answers two questions for a sweep of stored files: whether a path was written and not yet seen
 * in use, and whether a damaged file still mentions a name. The first rests on one process-wide
 * set behind a mutex, filled by noteWrite and emptied by markSeen. The second searches
 * memory-mapped files and shares nothing with the first.
 */
#include "SweepProtection.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <string_view>

namespace nemba::sweepProtection {

namespace {

struct FreshFiles
{
    QMutex mutex;
    QSet<QString> paths;
};

FreshFiles &freshFiles()
{
    // Never deleted, so it remains usable by code that runs during shutdown.
    static auto *files = new FreshFiles;
    return *files;
}

} // namespace

void noteWrite(const QString &path)
{
    FreshFiles &fresh = freshFiles();
    const QMutexLocker lock(&fresh.mutex);
    // Paths are compared as plain text, so markSeen and isFresh must be given the same spelling as
    // here.
    fresh.paths.insert(path);
}

void markSeen(const QSet<QString> &paths)
{
    FreshFiles &fresh = freshFiles();
    const QMutexLocker lock(&fresh.mutex);
    if (fresh.paths.isEmpty())
        return;
    for (const QString &path : paths)
        fresh.paths.remove(path);
}

bool isFresh(const QString &path)
{
    FreshFiles &fresh = freshFiles();
    const QMutexLocker lock(&fresh.mutex);
    return fresh.paths.contains(path);
}

// The view points into the mapping that `file` owns and is valid only as long as that object
// lives.
struct DamagedFiles::Mapped
{
    QFile file;
    std::string_view bytes;
};

std::optional<DamagedFiles> DamagedFiles::open(const QStringList &paths)
{
    DamagedFiles files;
    for (const QString &path : paths) {
        auto mapped = std::make_unique<Mapped>();
        mapped->file.setFileName(path);
        if (!mapped->file.open(QIODevice::ReadOnly)) {
            // Tested after the failed open, to tell a file that has gone from one that is there
            // but unreadable.
            if (!QFileInfo::exists(path))
                continue;
            return std::nullopt;
        }
        const qint64 size = mapped->file.size();
        // An empty file names nothing, and mapping zero bytes would fail and spoil the whole
        // result.
        if (size == 0)
            continue;
        // Mapped, not read: a damaged file may be far larger than what is worth holding.
        const uchar *data = mapped->file.map(0, size);
        if (!data)
            return std::nullopt;
        mapped->bytes = std::string_view(reinterpret_cast<const char *>(data), std::size_t(size));
        files.m_files.push_back(std::move(mapped));
    }
    return files;
}

// Defaulted here, where Mapped is a complete type, as destroying the unique_ptrs requires.
DamagedFiles::DamagedFiles(DamagedFiles &&) noexcept = default;
DamagedFiles &DamagedFiles::operator=(DamagedFiles &&) noexcept = default;
DamagedFiles::~DamagedFiles() = default;

bool DamagedFiles::mention(const QString &name) const
{
    const QByteArray needle = name.toUtf8();
    const std::string_view wanted(needle.constData(), std::size_t(needle.size()));
    for (const std::unique_ptr<Mapped> &file : m_files) {
        // A plain substring search: "a.png" is also found within "data.png". An empty name matches
        // as soon as one file is mapped.
        if (file->bytes.find(wanted) != std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace nemba::sweepProtection
