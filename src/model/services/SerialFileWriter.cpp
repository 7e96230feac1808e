#include "SerialFileWriter.h"

#include "services/StorageRoots.h"

#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

namespace nemba {

namespace {

// A write that stops short (a full disk, a size limit) returns what it wrote
// and leaves no error; asking for the rest gets the system's reason.
bool writeAll(QSaveFile &file, QByteArrayView bytes)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 step = file.write(bytes.constData() + written, bytes.size() - written);
        if (step <= 0)
            return false;
        written += step;
    }
    return true;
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
    bool written = file.open(QIODevice::WriteOnly);
    if (written) {
        try {
            produce([&](QByteArrayView bytes) { written = written && writeAll(file, bytes); });
        } catch (...) {
            file.cancelWriting();
            throw;
        }
    }
    if (written && file.commit())
        return true;
    failure = QStringLiteral("could not write %1: %2").arg(path, file.errorString());
    file.cancelWriting();
    return false;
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
