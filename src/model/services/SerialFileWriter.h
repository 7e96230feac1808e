#pragma once

#include "foundation/data/JsonStream.h"

#include <QByteArray>
#include <QMetaObject>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace nemba {

// Chat, thread and defaults files larger than this are not read at start-up:
// reading and decoding them would hold the window for minutes, so they are
// treated as damaged and set aside.
inline constexpr qint64 largestStoredFileSize = qint64(64) * 1024 * 1024;

// A stored file found damaged and kept aside under another name.
struct SetAsideFile
{
    QString fileName;
    QString keptAs;
    // Set aside only for its size (over largestStoredFileSize), not for damage seen in it.
    bool tooLarge = false;
};

// The queue on which a store writes its files: jobs run one at a time, in the
// order they were added, on the writer's own low-priority thread. Each store
// makes one writer and keeps it for its lifetime.
//
// Nothing is lost quietly: a write that fails and a job that throws are logged,
// and queued jobs are drained before the writer goes away and when the
// application is about to quit.
//
// What a job captured (a snapshot of a chat, say) is released by the thread
// that next adds a job, flushes or destroys the writer, not by the writer's
// thread: its blocks come from the caller's heap, and blocks the writer's
// thread frees go to its own cache of free blocks, from which its later
// allocations come. Growing such a block again takes the caller's heap's lock
// each time, which the caller then waits for, and an encoding grows its
// blocks thousands of times.
class SerialFileWriter
{
public:
    using Job = std::function<void()>;

    SerialFileWriter();
    // Runs every job still queued, then stops the thread.
    ~SerialFileWriter();

    SerialFileWriter(const SerialFileWriter &) = delete;
    SerialFileWriter &operator=(const SerialFileWriter &) = delete;

    // Queues `job` and returns at once. Safe from any thread.
    void add(Job job);

    // Queues an atomic write of `bytes` to `path`.
    void write(const QString &path, QByteArray bytes);
    // Queues a job that makes the bytes (encoding off the caller's thread) and
    // writes them atomically; an encoding failure is logged and nothing is written.
    void write(const QString &path, std::function<QByteArray()> encode);
    // Queues a removeFiles job, ordered with the writes around it.
    void remove(const QStringList &paths);

    // Blocks until every job added before this call has run, and releases
    // what the jobs that ran captured. Called from a job it returns at once,
    // since the job itself is what it would wait for.
    void flush();

    // Writes `bytes` to `path` through a temporary file moved into place, so a
    // reader never sees half a file; makes the parent folder when missing.
    // The temporary replaces the old file only once every byte is written
    // and on the disk: a write that fails (a full disk) keeps the old file.
    // The folder is synced after the rename, so a power cut cannot undo it.
    // A failure is logged and gives false.
    static bool writeAtomically(const QString &path, const QByteArray &bytes);
    // The same, but a failure is described in `failure` for the caller to log.
    static bool writeAtomically(const QString &path, const QByteArray &bytes, QString &failure);
    // The same, with the bytes `produce` hands its sink as it makes them, so a
    // long document is never whole in memory. An exception from `produce`
    // leaves the old file as it was and goes on to the caller.
    static bool writeAtomically(const QString &path, const std::function<void(const ByteSink &)> &produce,
                                QString &failure);

    // Removes what a write to `path` killed halfway left beside it: a
    // temporary named after it with six more characters.
    static void removeLeftoverTemporaries(const QString &path);

private:
    void run();

    QMutex m_mutex;
    QWaitCondition m_wake;
    QWaitCondition m_progress;
    std::deque<Job> m_jobs;
    // Jobs that ran, with what they captured.
    std::vector<Job> m_ran;
    quint64 m_added = 0;
    quint64 m_finished = 0;
    bool m_stopping = false;
    std::unique_ptr<QThread> m_thread;
    QMetaObject::Connection m_quitConnection;
};

} // namespace nemba
