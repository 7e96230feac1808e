/*
 * Checks a writer that runs queued file jobs on a thread of its own, and the atomic write that can
 * also be called directly. Jobs run one at a time in the order they were added, so results are
 * read only after a flush, the destructor or the quit signal has drained the queue. A failed job
 * is logged and does not stop the next, and a failed write leaves the old file as it was. Several
 * tests change limits for the whole process or hold jobs at a semaphore, so their order of steps
 * matters.
 */
#include "services/SerialFileWriter.h"

#include "LogCapture.h"
#include "SmallDisk.h"
#include "platform/UserDefaults.h"
#include "services/SaveFailures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>

using namespace nemba;

namespace {

// A missing file and an empty one both read as empty bytes, so the tests write non-empty contents
// or ask separately whether the file exists.
QByteArray serialFileWriterContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(SerialFileWriter, RunsJobsOneAtATimeInOrderOffTheCallersThread)
{
    SerialFileWriter writer;
    // Has no lock: the jobs append one after another, and this thread reads it only once the flush
    // has returned.
    QList<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onCaller{false};
    const auto caller = QThread::currentThread();
    for (int i = 0; i < 200; ++i) {
        // The index is captured by value because the loop moves on before the job runs. A previous
        // count other than zero means that another job is still inside.
        writer.add([&, i] {
            if (running.fetch_add(1) != 0)
                overlapped = true;
            if (QThread::currentThread() == caller)
                onCaller = true;
            order.append(i);
            running.fetch_sub(1);
        });
    }
    // Needed before the test ends, too: the jobs refer to locals that are declared after the
    // writer and so are destroyed before it.
    writer.flush();

    ASSERT_EQ(order.size(), 200);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(onCaller);
}

TEST(SerialFileWriter, LaterWriteOfTheSameFileWins)
{
    QTemporaryDir dir;
    // The subfolder does not exist yet, so the write has to create it.
    const QString path = dir.filePath(QStringLiteral("Conversations/chat.json"));
    SerialFileWriter writer;
    writer.write(path, QByteArray("first"));
    writer.write(path, [] { return QByteArray("second"); });
    writer.flush();
    EXPECT_EQ(serialFileWriterContents(path), QByteArray("second"));

    // A removal queued between writes is ordered with them.
    writer.remove({path});
    writer.flush();
    EXPECT_FALSE(QFileInfo::exists(path));
    writer.write(path, QByteArray("third"));
    writer.flush();
    EXPECT_EQ(serialFileWriterContents(path), QByteArray("third"));
}

TEST(SerialFileWriter, FailuresAreLoggedAndLaterJobsStillRun)
{
    QTemporaryDir dir;
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    // Creates an empty file; the temporary object closes it at once.
    ASSERT_TRUE(QFile(blocker).open(QIODevice::WriteOnly));
    const QString unwritable = blocker + QStringLiteral("/chat.json"); // its folder is a file
    const QString encodeFails = dir.filePath(QStringLiteral("encode.json"));
    const QString fine = dir.filePath(QStringLiteral("fine.json"));

    test::LogCapture log;
    SerialFileWriter writer;
    // Three different failures come first: a path that cannot be written, a job that throws and an
    // encoder that throws. The good write after them shows that the queue goes on.
    writer.write(unwritable, QByteArray("x"));
    writer.add([] { throw std::runtime_error("disk on fire"); });
    writer.write(encodeFails, []() -> QByteArray { throw std::runtime_error("cannot encode"); });
    writer.write(fine, QByteArray("ok"));
    writer.flush();

    EXPECT_EQ(serialFileWriterContents(fine), QByteArray("ok"));
    EXPECT_FALSE(QFileInfo::exists(encodeFails));
    const QStringList lines = log.lines();
    // One line for each failure, in queue order, and none for the good write. A wrong count stops
    // the test before the list is indexed.
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("com.quellbrook.nemba.storage: could not write ") + unwritable));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("disk on fire")));
    EXPECT_TRUE(lines[2].contains(encodeFails) && lines[2].contains(QStringLiteral("cannot encode")));
}

// A write that runs out of room partway (a full disk or, here, a file size
// limit) gives the system's reason and leaves the earlier file whole.
TEST(SerialFileWriter, AWriteCutShortSaysWhyAndKeepsTheEarlierFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chat.json"));
    ASSERT_TRUE(SerialFileWriter::writeAtomically(path, QByteArray("earlier")));

    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Writing past the limit raises this signal, which by default ends the process. When it is
    // ignored, the write fails with EFBIG instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    // Lowers only the soft limit, which a process may raise again up to the hard one. The write
    // below asks for 256 KiB against 64 KiB.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString failure;
    const bool written = SerialFileWriter::writeAtomically(path, QByteArray(256 * 1024, 'x'), failure);
    // Restored before any check, because the limit applies to the whole process and would also cut
    // other files it writes.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_TRUE(failure.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << failure.toStdString();
    EXPECT_EQ(serialFileWriterContents(path), QByteArray("earlier"));
    // Hidden files are listed as well, so a temporary file left behind would show up.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("chat.json")});
}

// On a full disk every save fails before it replaces anything, however few
// its bytes (QSaveFile's own buffer reported its failed flush as a commit and
// left the file empty), and the defaults say so for the window.
TEST(SerialFileWriter, ASaveOnAFullDiskFailsAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    // Declared after the folder, so it is destroyed before the folder is removed.
    test::SmallDisk disk(dir.path());
    if (!disk.isMounted())
        GTEST_SKIP() << disk.whyNot();
    const QString path = dir.filePath(QStringLiteral("G1.json"));
    ASSERT_TRUE(SerialFileWriter::writeAtomically(path, QByteArray("earlier")));
    UserDefaults defaults(dir.path(), QStringLiteral("suite"));
    defaults.set(QStringLiteral("bot"), QStringLiteral("kept"));
    ASSERT_TRUE(defaults.synchronize());
    // Kept for comparison: the failed save further down must leave these exact bytes.
    const QByteArray suite = serialFileWriterContents(dir.filePath(QStringLiteral("suite.json")));
    QList<SaveFailures::Data> reported;
    QObject listener;
    // The listener is the connection's context and is destroyed before the list, so no report can
    // reach a list that is gone.
    QObject::connect(&SaveFailures::shared(), &SaveFailures::failed, &listener,
                     [&reported](SaveFailures::Data data) { reported.append(data); });
    disk.fill();

    const struct
    {
        const char *name;
        std::function<bool(QString &)> save;
    } saves[] = {
        {"a few bytes", [&](QString &failure) { return SerialFileWriter::writeAtomically(path, "new", failure); }},
        {"bytes made as they are written",
         [&](QString &failure) {
             // Hands over 1000 pieces of five letters, 5000 in all, so this case fails on many
             // small parts and not on one block.
             return SerialFileWriter::writeAtomically(
                 path, [](const ByteSink &sink) { for (int i = 0; i < 1000; ++i) sink("piece"); }, failure);
         }},
    };
    for (const auto &save : saves) {
        SCOPED_TRACE(save.name);
        QString failure;
        EXPECT_FALSE(save.save(failure));
        EXPECT_TRUE(failure.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << failure.toStdString();
        EXPECT_EQ(serialFileWriterContents(path), QByteArray("earlier"));
    }

    defaults.set(QStringLiteral("bot"), QStringLiteral("changed"));
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_EQ(serialFileWriterContents(dir.filePath(QStringLiteral("suite.json"))), suite);
    // Lets reports queued for this thread arrive before they are counted.
    QCoreApplication::processEvents();
    // Checked first, since the comparison of counts below would also hold for an empty list.
    EXPECT_FALSE(reported.isEmpty());
    EXPECT_EQ(reported.count(SaveFailures::Data::settings), reported.size());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral(".filler"), QStringLiteral("G1.json"), QStringLiteral("suite.json")}));
}

TEST(SerialFileWriter, PendingJobsAreDrainedOnDestructionAndAtQuit)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.json"));
    const QString second = dir.filePath(QStringLiteral("second.json"));
    {
        QSemaphore gate;
        SerialFileWriter writer;
        // Holds the queue so that the write has to wait behind this job. The gate must open before
        // the scope ends, or the draining destructor would wait forever.
        writer.add([&] { gate.acquire(); });
        writer.write(first, QByteArray("1"));
        gate.release();
    }
    EXPECT_EQ(serialFileWriterContents(first), QByteArray("1"));

    QSemaphore gate;
    SerialFileWriter writer;
    writer.add([&] { gate.acquire(); });
    writer.write(second, QByteArray("2"));
    gate.release();
    // Emits the signal by name without quitting, and directly, so its handlers run within this
    // call. The writer is still alive here, so its destructor cannot have written the file.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_EQ(serialFileWriterContents(second), QByteArray("2"));
}

// What a job captured is let go on the side that adds, flushes and destroys,
// not on the writer's thread: blocks that thread frees feed its later
// allocations, and growing those takes the caller's heap's lock each time.
TEST(SerialFileWriter, WhatAJobCapturedIsLetGoOnTheCallersSide)
{
    struct Witness
    {
        explicit Witness(std::atomic<QThread *> &on)
            : releasedOn(on)
        {
        }
        ~Witness() { releasedOn = QThread::currentThread(); }
        std::atomic<QThread *> &releasedOn;
    };
    // Starts as null, so a capture that is never let go fails the check as well.
    std::atomic<QThread *> byAdd{nullptr};
    std::atomic<QThread *> byFlush{nullptr};
    std::atomic<QThread *> byDestruction{nullptr};
    QThread *const caller = QThread::currentThread();
    QSemaphore started;
    QSemaphore gate;
    {
        SerialFileWriter writer;
        writer.add([witness = std::make_shared<Witness>(byAdd)] {});
        writer.add([&] {
            started.release();
            gate.acquire();
        });
        started.acquire(); // so the first job has run
        // Adding this job must also let go of what the finished first job captured; the second is
        // still held at the gate.
        writer.add([witness = std::make_shared<Witness>(byFlush)] {});
        EXPECT_EQ(byAdd.load(), caller);
        // Has to come before the flush, which waits for the held job.
        gate.release();
        writer.flush();
        EXPECT_EQ(byFlush.load(), caller);
        // No flush follows, so this capture is left for the destructor.
        writer.add([witness = std::make_shared<Witness>(byDestruction)] {});
    }
    EXPECT_EQ(byDestruction.load(), caller);
}

// The inner flush runs on the writer's thread, within the very job it would have to wait for. It
// must return without waiting for that job, or neither flush would ever end.
TEST(SerialFileWriter, FlushFromInsideAJobReturns)
{
    SerialFileWriter writer;
    bool after = false;
    writer.add([&] {
        writer.flush();
        after = true;
    });
    writer.flush();
    EXPECT_TRUE(after);
}
