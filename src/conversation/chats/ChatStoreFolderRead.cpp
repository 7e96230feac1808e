#include "ChatStoreFolderRead.h"

#include "services/SerialFileWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nemba {

namespace {

const QString kTranscriptFileSuffix = QStringLiteral(".transcript.json");

bool isMovedAsideFile(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("\\.json\\.corrupt(\\.[0-9]+)?$"));
    return pattern.match(fileName).hasMatch();
}

// Memory the chat files of one read go into, end to end: one anonymous
// mapping the kernel may back with large pages. Read into the heap, a thousand
// chats fault in page by page, and on a virtual machine those faults are most
// of what reading the folder costs. The mapping is reserved, not committed:
// only what the files fill is ever touched, and the rest is returned once the
// read is done. It goes when the last chat still holding its bytes lets go.
class ReadSlab
{
public:
    static constexpr size_t hugePage = size_t(2) << 20;
    static constexpr size_t reserved = size_t(256) << 20;

    // None when the mapping cannot be made; the files then go into the heap.
    static std::shared_ptr<ReadSlab> make()
    {
        void *mapped = mmap(nullptr, reserved + hugePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            return {};
        // Aligned to a large page, the slack before it returned at once.
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + hugePage - 1) & ~std::uintptr_t(hugePage - 1);
        if (aligned > start)
            munmap(mapped, aligned - start);
        auto *base = reinterpret_cast<char *>(aligned);
        madvise(base, reserved, MADV_HUGEPAGE);
        return std::shared_ptr<ReadSlab>(new ReadSlab(base, reserved + hugePage - (aligned - start)));
    }

    ~ReadSlab() { munmap(m_base, m_size); }
    ReadSlab(const ReadSlab &) = delete;
    ReadSlab &operator=(const ReadSlab &) = delete;

    // Room for `bytes`, or none when the slab is full.
    [[nodiscard]] char *take(qint64 bytes)
    {
        const size_t rounded = (size_t(bytes) + 15) & ~size_t(15);
        if (rounded > m_size - m_used)
            return nullptr;
        char *room = m_base + m_used;
        m_used += rounded;
        return room;
    }

    // Returns the pages past what was taken.
    void trim()
    {
        const size_t kept = std::max(hugePage, (m_used + hugePage - 1) & ~(hugePage - 1));
        if (kept >= m_size)
            return;
        munmap(m_base + kept, m_size - kept);
        m_size = kept;
    }

private:
    ReadSlab(char *base, size_t size)
        : m_base(base)
        , m_size(size)
    {
    }

    char *m_base;
    size_t m_size;
    size_t m_used = 0;
};

// The file's descriptor, closed when it goes.
class OpenFile
{
public:
    explicit OpenFile(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~OpenFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenFile(const OpenFile &) = delete;
    OpenFile &operator=(const OpenFile &) = delete;

    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

ChatFileRead readChatFile(const QString &path, const std::shared_ptr<ReadSlab> &slab)
{
    ChatFileRead read;
    // The system's own calls: a thousand files read through QFile cost a
    // path lookup more each, and its checks, for nothing the read needs.
    const OpenFile file(path);
    struct stat status{};
    int error = 0;
    if (file.fd() < 0 || ::fstat(file.fd(), &status) != 0)
        error = errno;
    else if (S_ISDIR(status.st_mode))
        error = EISDIR;
    if (error != 0) {
        read.unreadable = true;
        read.openError = qt_error_string(error);
        return read;
    }
    const qint64 size = status.st_size;
    if (size > largestStoredFileSize) {
        read.damage = QStringLiteral("the file is %1 bytes, more than the %2 a chat file may have")
                          .arg(size)
                          .arg(largestStoredFileSize);
        read.tooLarge = true;
        return read;
    }
    // One array of the file's size, filled by as few reads as it takes.
    char *const room = slab ? slab->take(size) : nullptr;
    QByteArray bytes = room ? QByteArray::fromRawData(room, qsizetype(size))
                            : QByteArray(qsizetype(size), Qt::Uninitialized);
    char *const into = room ? room : bytes.data();
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(file.fd(), into + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            read.unreadable = true;
            return read;
        }
        if (got == 0)
            break;
        filled += qsizetype(got);
    }
    bytes.truncate(filled);
    try {
        read.chat = Chat::decodeStoredFile(bytes, room ? slab : nullptr);
    } catch (const DecodingError &error) {
        read.damagePath = error.pathText();
        read.damage = error.debugDescription();
    }
    return read;
}

// The files in order, read in a few contiguous runs on as many threads.
QList<ChatFileRead> readChatFiles(const QStringList &paths)
{
    // A file whose messages stay undecoded is quick to read: more threads
    // cost more CPU in page faults and the kernel's locks than they save
    // (a thousand chats read on four threads took a third more CPU than on one).
    constexpr qsizetype filesPerThread = 2500;
    const qsizetype threads = std::clamp<qsizetype>(paths.size() / filesPerThread, 1,
                                                    std::max(1, QThread::idealThreadCount()));
    QList<ChatFileRead> reads(paths.size());
    ChatFileRead *const out = reads.data();
    auto readRun = [&paths, out, threads](qsizetype run) {
        const qsizetype begin = paths.size() * run / threads;
        const qsizetype end = paths.size() * (run + 1) / threads;
        const std::shared_ptr<ReadSlab> slab = end > begin ? ReadSlab::make() : nullptr;
        for (qsizetype i = begin; i < end; ++i)
            out[i] = readChatFile(paths[i], slab);
        if (slab)
            slab->trim();
    };
    std::vector<std::future<void>> others;
    for (qsizetype run = 1; run < threads; ++run)
        others.push_back(std::async(std::launch::async, readRun, run));
    readRun(0);
    for (std::future<void> &other : others)
        other.get();
    return reads;
}

} // namespace

ChatStoreFolderRead ChatStoreFolderRead::read(const QString &directory)
{
    ChatStoreFolderRead folder;
    folder.directory = directory;
    QDir dir(directory);
    folder.madeFolder = dir.mkpath(QStringLiteral("."));
    if (!dir.exists() || !QFileInfo(directory).isReadable())
        return folder;
    folder.listed = true;
    // Names only, in name order: QDir's own sorted listing makes a file record
    // per name and costs several times as much at a thousand chats.
    QStringList entries;
    QDirIterator listing(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (listing.hasNext()) {
        listing.next();
        entries.append(listing.fileName());
    }
    std::sort(entries.begin(), entries.end());
    for (const QString &name : entries) {
        if (isMovedAsideFile(name)) {
            folder.movedAsidePaths.append(dir.filePath(name));
            continue;
        }
        if (QFileInfo(name).suffix() != QLatin1String("json") || name.endsWith(kTranscriptFileSuffix))
            continue;
        folder.paths.append(dir.filePath(name));
    }
    folder.files = readChatFiles(folder.paths);
    return folder;
}

} // namespace nemba
