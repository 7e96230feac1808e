/*
 * Builds an exit payload for the previous run out of files on disk, and leaves the files the next
 * run will need. takeLastRun reads and deletes what is there, markStarted writes the begin time,
 * and markCleanExit swaps that for a begin and end pair. takeLastRun has to run before
 * markStarted, or it would take the current run's marker for one left behind and count an abnormal
 * exit.
 */
#include "ExitHistory.h"

#include "services/SerialFileWriter.h"

#include <QDir>
#include <QFile>

#include <csignal>

namespace nemba {

namespace {

const char *const markerName = "run-marker";
const char *const exitName = "last-exit";
const char *const signalName = "fatal-signal";

// "begin <ms>\nend <ms>\n": the fields present, by name.
QHash<QByteArray, QDateTime> readTimes(const QString &path)
{
    QHash<QByteArray, QDateTime> times;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return times;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        bool ok = false;
        // Text after the last newline splits into one part, so ok stays false and the line is
        // skipped.
        const qint64 ms = parts.size() == 2 ? parts[1].toLongLong(&ok) : 0;
        if (ok)
            times.insert(parts[0], QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    return times;
}

void writeTimes(const QString &path, const QList<std::pair<QByteArray, QDateTime>> &times)
{
    QByteArray bytes;
    for (const auto &[name, time] : times)
        bytes += name + ' ' + QByteArray::number(time.toMSecsSinceEpoch()) + '\n';
    (void)SerialFileWriter::writeAtomically(path, bytes);
}

void countCrash(ExitCounts &counts, const std::optional<FatalSignalRecord> &crash)
{
    if (!crash) {
        // Gone without a trace: killed, or the machine stopped.
        ++counts.abnormal;
        return;
    }
    switch (crash->signal) {
    case SIGSEGV:
    case SIGBUS:
        ++counts.badAccess;
        break;
    case SIGILL:
        ++counts.illegalInstruction;
        break;
    // SIGABRT and SIGFPE, which the recorder also handles, are counted here.
    default:
        ++counts.abnormal;
        break;
    }
}

} // namespace

ExitHistory::ExitHistory(QString folder)
    : m_folder(std::move(folder))
{
}

QString ExitHistory::path(const char *name) const
{
    return QDir(m_folder).filePath(QString::fromLatin1(name));
}

QString ExitHistory::fatalSignalPath() const
{
    return path(signalName);
}

std::optional<ExitHistory::LastRun> ExitHistory::takeLastRun(const QDateTime &now)
{
    const QHash<QByteArray, QDateTime> exit = readTimes(path(exitName));
    const QHash<QByteArray, QDateTime> marker = readTimes(path(markerName));
    const std::optional<FatalSignalRecord> crash = FatalSignalRecorder::read(fatalSignalPath());
    QFile::remove(path(exitName));
    QFile::remove(path(markerName));
    QFile::remove(fatalSignalPath());

    LastRun run;
    ExitMetrics exits;
    // A signal record outranks a clean exit record, since a signal can still arrive after
    // markCleanExit has written its file.
    if (exit.contains("begin") && exit.contains("end") && !crash) {
        run.payload.begin = exit.value("begin");
        run.payload.end = exit.value("end");
        exits.foreground.normal = 1;
    } else if (marker.contains("begin") || crash) {
        run.crash = crash;
        // With neither file holding a begin, the branch condition guarantees a crash, and the
        // period shrinks to that one moment. A marker of 1000 and a SIGSEGV at 5000 give 1000 to
        // 5000 with badAccess 1.
        run.payload.begin = marker.contains("begin") ? marker.value("begin")
                            : exit.contains("begin") ? exit.value("begin")
                                                     : crash->time;
        run.payload.end = crash ? crash->time : now;
        countCrash(exits.foreground, crash);
    } else {
        return std::nullopt;
    }
    run.payload.exits = exits;
    return run;
}

void ExitHistory::markStarted(const QDateTime &now)
{
    QDir().mkpath(m_folder);
    m_begin = now;
    writeTimes(path(markerName), {{"begin", now}});
}

void ExitHistory::markCleanExit(const QDateTime &now)
{
    // Invalid before markStarted and again after a clean exit, so a second call writes nothing.
    if (!m_begin.isValid())
        return;
    // Written before the marker goes: a stop between the two steps leaves both files, and
    // takeLastRun checks the exit record first.
    writeTimes(path(exitName), {{"begin", m_begin}, {"end", now}});
    QFile::remove(path(markerName));
    m_begin = {};
}

} // namespace nemba
