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
#include <future>
#include <vector>

#include <fcntl.h>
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

// `bytes` is the thread's buffer for the reads, reused from file to file: a
// chat keeps none of its file's bytes, its messages are read again as it opens.
ChatFileRead readChatFile(const QString &directory, const QString &fileName, QByteArray &bytes)
{
    ChatFileRead read;
    const QString path = directory + u'/' + fileName;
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
    // Filled by as few reads as it takes.
    bytes.resize(qsizetype(size));
    char *const into = bytes.data();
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
        read.chat = Chat::decodeStoredFile(bytes, directory, fileName);
    } catch (const DecodingError &error) {
        read.damagePath = error.pathText();
        read.damage = error.debugDescription();
    }
    return read;
}

// The files in order, read in a few contiguous runs on as many threads.
QList<ChatFileRead> readChatFiles(const QString &directory, const QStringList &names)
{
    // A file whose messages stay undecoded is quick to read: more threads
    // cost more CPU in page faults and the kernel's locks than they save
    // (a thousand chats read on four threads took a third more CPU than on one).
    constexpr qsizetype filesPerThread = 2500;
    const qsizetype threads = std::clamp<qsizetype>(names.size() / filesPerThread, 1,
                                                    std::max(1, QThread::idealThreadCount()));
    QList<ChatFileRead> reads(names.size());
    ChatFileRead *const out = reads.data();
    auto readRun = [&directory, &names, out, threads](qsizetype run) {
        const qsizetype begin = names.size() * run / threads;
        const qsizetype end = names.size() * (run + 1) / threads;
        QByteArray bytes;
        for (qsizetype i = begin; i < end; ++i)
            out[i] = readChatFile(directory, names[i], bytes);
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
    QStringList names;
    for (const QString &name : entries) {
        if (isMovedAsideFile(name)) {
            folder.movedAsidePaths.append(dir.filePath(name));
            continue;
        }
        if (QFileInfo(name).suffix() != QLatin1String("json") || name.endsWith(kTranscriptFileSuffix))
            continue;
        folder.paths.append(dir.filePath(name));
        names.append(name);
    }
    folder.files = readChatFiles(dir.path(), names);
    return folder;
}

} // namespace nemba
