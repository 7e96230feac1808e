#include "ChatStoreFolderRead.h"

#include "services/SerialFileWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <future>
#include <vector>

namespace nemba {

namespace {

const QString kTranscriptSuffix = QStringLiteral(".transcript.json");

bool isMovedAside(const QString &fileName)
{
    static const QRegularExpression pattern(QStringLiteral("\\.json\\.corrupt(\\.[0-9]+)?$"));
    return pattern.match(fileName).hasMatch();
}

ChatFileRead readChatFile(const QString &path)
{
    ChatFileRead read;
    // Unbuffered: the whole file goes straight into one array of its size.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        read.unreadable = true;
        read.openError = file.errorString();
        return read;
    }
    if (file.size() > largestStoredFileSize) {
        read.damage = QStringLiteral("the file is %1 bytes, more than the %2 a chat file may have")
                          .arg(file.size())
                          .arg(largestStoredFileSize);
        return read;
    }
    // One array of the file's size, filled by as few reads as it takes.
    QByteArray bytes(file.size(), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const qint64 got = file.read(bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            read.unreadable = true;
            return read;
        }
        if (got == 0)
            break;
        filled += qsizetype(got);
    }
    bytes.truncate(filled);
    file.close();
    try {
        read.chat = Chat::decodeStoredFile(bytes);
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
    // would cost more CPU in the allocator and page faults than they save.
    constexpr qsizetype filesPerThread = 250;
    const qsizetype threads = std::clamp<qsizetype>(paths.size() / filesPerThread, 1,
                                                    std::max(1, QThread::idealThreadCount()));
    QList<ChatFileRead> reads(paths.size());
    ChatFileRead *const out = reads.data();
    auto readRun = [&paths, out, threads](qsizetype run) {
        const qsizetype begin = paths.size() * run / threads;
        const qsizetype end = paths.size() * (run + 1) / threads;
        for (qsizetype i = begin; i < end; ++i)
            out[i] = readChatFile(paths[i]);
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
        if (isMovedAside(name)) {
            folder.movedAsidePaths.append(dir.filePath(name));
            continue;
        }
        if (QFileInfo(name).suffix() != QLatin1String("json") || name.endsWith(kTranscriptSuffix))
            continue;
        folder.paths.append(dir.filePath(name));
    }
    folder.files = readChatFiles(folder.paths);
    return folder;
}

} // namespace nemba
