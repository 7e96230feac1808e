#include "SerialFileWriter.h"

#include "services/StorageRoots.h"

#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nemba {

namespace {

// Bytes gathered before they go to the file in one system call: a chat's
// encoder hands over many small pieces.
constexpr qsizetype writeBufferSize = 256 * 1024;

// Writes straight to the descriptor, so that every failure is seen here and
// not in a flush whose result QSaveFile::commit() may drop (a full disk then
// left a short file in the old one's place).
class DirectWrite
{
public:
    explicit DirectWrite(int fd)
        : m_fd(fd)
    {
        m_buffer.reserve(writeBufferSize);
    }

    void append(QByteArrayView bytes)
    {
        if (m_error)
            return;
        if (m_buffer.size() + bytes.size() > writeBufferSize) {
            drain();
            if (bytes.size() >= writeBufferSize) {
                writeOut(bytes);
                return;
            }
        }
        m_buffer.append(bytes);
    }

    // Whether every byte reached the file: the buffer drained, the size the
    // file has is the size written, and the file's data is on the disk.
    bool finish(QString &reason)
    {
        drain();
        if (!m_error) {
            struct stat status = {};
            if (::fstat(m_fd, &status) != 0)
                m_error = errno;
            else if (qint64(status.st_size) != m_written)
                reason = QStringLiteral("%1 of %2 bytes reached the file").arg(qint64(status.st_size)).arg(m_written);
        }
        if (!m_error && reason.isEmpty() && ::fsync(m_fd) != 0)
            m_error = errno;
        if (m_error)
            reason = QString::fromLocal8Bit(std::strerror(m_error));
        return reason.isEmpty();
    }

private:
    void drain()
    {
        if (!m_buffer.isEmpty())
            writeOut(m_buffer);
        m_buffer.clear();
    }

    void writeOut(QByteArrayView bytes)
    {
        qsizetype done = 0;
        while (!m_error && done < bytes.size()) {
            const ssize_t step = ::write(m_fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (step > 0) {
                done += step;
                m_written += step;
            } else if (step < 0 && errno != EINTR) {
                m_error = errno;
            } else if (step == 0) {
                m_error = EIO;
            }
        }
    }

    const int m_fd;
    QByteArray m_buffer;
    qint64 m_written = 0;
    int m_error = 0;
};

// Puts the folder's entries on the disk: a file renamed into place counts as
// saved only then, or a power cut soon after could bring the old one back (or
// none, for a new file).
void syncFolderOf(const QString &path)
{
    // A link is replaced where it leads.
    const QString folder = QFileInfo(QFileInfo(path).canonicalFilePath()).absolutePath();
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::fsync(fd) != 0)
        logWarning(QStringLiteral("%1 is in place, but its folder could not be synced: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno))),
                   lcStorage());
    ::close(fd);
}

} // namespace

SerialFileWriter::SerialFileWriter()
{
    if (auto *app = QCoreApplication::instance()) {
        // Direct: at quit the main loop no longer delivers queued calls.
        m_quitConnection = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { flush(); },
                                            Qt::DirectConnection);
    }
}

SerialFileWriter::~SerialFileWriter()
{
    QObject::disconnect(m_quitConnection);
    {
        QMutexLocker lock(&m_mutex);
        m_stopping = true;
    }
    m_wake.wakeAll();
    if (m_thread)
        m_thread->wait();
    m_ran.clear();
}

void SerialFileWriter::add(Job job)
{
    std::vector<Job> ran;
    {
        QMutexLocker lock(&m_mutex);
        ran.swap(m_ran);
        m_jobs.push_back(std::move(job));
        ++m_added;
        if (!m_thread) {
            // Started at the first job, so a store that never writes costs no thread.
            m_thread.reset(QThread::create([this] { run(); }));
            m_thread->setObjectName(QStringLiteral("SerialFileWriter"));
            m_thread->start(QThread::LowPriority);
        }
    }
    m_wake.wakeOne();
}

void SerialFileWriter::write(const QString &path, QByteArray bytes)
{
    add([path, bytes = std::move(bytes)] { writeAtomically(path, bytes); });
}

void SerialFileWriter::write(const QString &path, std::function<QByteArray()> encode)
{
    add([path, encode = std::move(encode)] {
        QByteArray bytes;
        try {
            bytes = encode();
        } catch (const std::exception &error) {
            logError(QStringLiteral("could not encode %1: %2").arg(path, describeError(error)), lcStorage());
            return;
        }
        writeAtomically(path, bytes);
    });
}

void SerialFileWriter::remove(const QStringList &paths)
{
    add([paths] { removeFiles(paths); });
}

void SerialFileWriter::flush()
{
    std::vector<Job> ran;
    QMutexLocker lock(&m_mutex);
    if (m_thread && QThread::currentThread() == m_thread.get())
        return;
    const quint64 target = m_added;
    while (m_finished < target)
        m_progress.wait(&m_mutex);
    ran.swap(m_ran);
    lock.unlock();
}

bool SerialFileWriter::writeAtomically(const QString &path, const QByteArray &bytes)
{
    QString failure;
    if (writeAtomically(path, bytes, failure))
        return true;
    logError(failure, lcStorage());
    return false;
}

bool SerialFileWriter::writeAtomically(const QString &path, const QByteArray &bytes, QString &failure)
{
    return writeAtomically(path, [&bytes](const ByteSink &sink) { sink(bytes); }, failure);
}

bool SerialFileWriter::writeAtomically(const QString &path, const std::function<void(const ByteSink &)> &produce,
                                       QString &failure)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        failure = QStringLiteral("could not write %1: cannot make its folder").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        failure = QStringLiteral("could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    // Nothing goes through QSaveFile's own buffer; it only places the file.
    DirectWrite out(file.handle());
    try {
        produce([&out](QByteArrayView bytes) { out.append(bytes); });
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    QString reason;
    if (out.finish(reason) && file.commit()) {
        syncFolderOf(path);
        return true;
    }
    if (reason.isEmpty())
        reason = file.errorString();
    failure = QStringLiteral("could not write %1: %2").arg(path, reason);
    file.cancelWriting();
    return false;
}

void SerialFileWriter::removeLeftoverTemporaries(const QString &path)
{
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    // QSaveFile's temporaries: "<name>." and six letters or digits.
    const QRegularExpression temporary(
        QStringLiteral("^%1\\.[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(target.fileName())));
    const QStringList names =
        folder.entryList({target.fileName() + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!temporary.match(name).hasMatch())
            continue;
        if (QFile::remove(folder.filePath(name)))
            logInfo(QStringLiteral("removed %1, left by a write that did not finish").arg(folder.filePath(name)),
                    lcStorage());
    }
}

void SerialFileWriter::run()
{
    QMutexLocker lock(&m_mutex);
    for (;;) {
        if (m_jobs.empty()) {
            if (m_stopping)
                return;
            m_wake.wait(&m_mutex);
            continue;
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception &error) {
            logError(QStringLiteral("a file job failed: %1").arg(describeError(error)), lcStorage());
        } catch (...) {
            logError(QStringLiteral("a file job failed"), lcStorage());
        }
        lock.relock();
        // Released on the callers' side (see the header).
        m_ran.push_back(std::move(job));
        ++m_finished;
        m_progress.wakeAll();
    }
}

} // namespace nemba
