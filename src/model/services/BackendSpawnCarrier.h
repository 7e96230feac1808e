#pragma once

#include "BackendProcessTarget.h"
#include "services/BackendByteCarrier.h"
#include "services/ProcessTree.h"

#include "foundation/async/AsyncResult.h"
#include "foundation/async/Channel.h"
#include "foundation/time/Clock.h"
#include "foundation/time/ClockTimer.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include <sys/types.h>

class QProcess;
class QSocketNotifier;

namespace nemba {

// Runs a local agent as a child process and carries bytes over its standard
// streams: output as a stream of chunks, input written in order, the tail of
// standard error kept for the report when the process ends badly.
//
// The child gets exactly the composed environment of its target and its own
// process group. Every stop signals the whole group and what descends from
// the agent in sessions of its own, and kills them at the shutdown deadline
// (or at the end of a quit, see agentProcessTrees) whether or not the agent is
// still there, so nothing it started outlives it.
//
// Output is never dropped while the stream lasts; while more than
// unreadOutputHighMark bytes wait unread, the pipe is left unread (the child
// then blocks on its writes) until the reader is down to unreadOutputLowMark.
// A shutdown ends the stream at the shutdown deadline at the latest, however
// much its reader left unread: a reader that gave up never lets it resume.
//
// Shared by its owner and the operations in flight (create() hands out a
// shared pointer). Use it from one thread, one that runs a Qt event loop: the
// pipes and the process are watched from that loop. When the last reference
// goes, the process group is asked to terminate and is killed after the
// shutdown deadline.
class BackendSpawnCarrier final : public BackendByteCarrier, public std::enable_shared_from_this<BackendSpawnCarrier>
{
public:
    static constexpr Duration defaultShutdownDeadline = std::chrono::seconds(5);
    static constexpr Duration defaultFlushGrace = std::chrono::milliseconds(250);
    // Bytes of standard error kept for the report.
    static constexpr qsizetype diagnosticsLimit = 8192;
    static constexpr qsizetype unreadOutputHighMark = 4 * 1024 * 1024;
    static constexpr qsizetype unreadOutputLowMark = 1024 * 1024;

    // `requiredEnvironmentDirectories` names variables of the target's own
    // environment that must name existing directories before launch.
    // `baseEnvironment` is what the child's environment starts from, normally
    // applicationEnvironment(). `shutdownDeadline` separates the terminate
    // request from the forced kill; `flushGrace` is how long the output may
    // stay open after the process exited (a grandchild holding the pipe).
    // `clock` times both and must outlive the carrier and, after a release,
    // the process it lets go.
    [[nodiscard]] static std::shared_ptr<BackendSpawnCarrier>
    create(BackendProcessTarget target, QStringList requiredEnvironmentDirectories,
           QMap<QString, QString> baseEnvironment, Clock &clock = Clock::system(),
           Duration shutdownDeadline = defaultShutdownDeadline, Duration flushGrace = defaultFlushGrace);

    // This application's own environment.
    [[nodiscard]] static QMap<QString, QString> applicationEnvironment();
    // The variables a child of this application inherits, and nothing else:
    // home, user, PATH, locale, time zone, temporary and XDG folders, proxies.
    // A target adds its own variables over them.
    [[nodiscard]] static const QStringList &childBaseVariables();
    // `environment` (this application's by default) reduced to childBaseVariables().
    [[nodiscard]] static QMap<QString, QString> childBaseEnvironment(
        const QMap<QString, QString> &environment = applicationEnvironment());

    ~BackendSpawnCarrier() override;

    [[nodiscard]] Channel<QByteArray> start() override;
    // Throws BackendSpawnError::closed() after shutdown() or the end of the
    // stream, and a write failure as std::system_error (EPIPE once the child
    // closed its input).
    [[nodiscard]] QCoro::Task<> send(QByteArray bytes) override;
    [[nodiscard]] QCoro::Task<> shutdown() override;

private:
    struct Exit
    {
        std::int32_t code = 0;
        bool bySignal = false;
    };

    struct WriteJob
    {
        QByteArray bytes;
        qsizetype written = 0;
        AsyncResult<void> done;
        // Closes standard input instead of writing: queued, so it follows
        // every write accepted before it.
        bool closesInput = false;
    };

    BackendSpawnCarrier(BackendProcessTarget target, QStringList requiredEnvironmentDirectories,
                        QMap<QString, QString> baseEnvironment, Clock &clock, Duration shutdownDeadline,
                        Duration flushGrace);

    void launch();
    void checkEnvironmentDirectories() const;

    void readOutput();
    void readErrors();
    void processExited(int code, bool bySignal);
    void settle();
    void end(std::exception_ptr error);

    void writeQueued();
    void closeInput();
    // The agent's tree as it stands now; none once it is being stopped.
    [[nodiscard]] std::optional<ProcessTreeStop> lookForTree() const;
    // Terminates the tree now and kills it at the deadline (or the quit's end); once.
    void stopChildGroup(std::optional<ProcessTreeStop> tree);
    void pauseOutputIfBehind();
    void resumeOutputIfCaughtUp();
    void graceEnded();
    void shutdownDeadlinePassed();

    static QCoro::Task<> awaitHolding(std::shared_ptr<BackendSpawnCarrier> self, AsyncResult<void> result);

    const BackendProcessTarget m_target;
    const QStringList m_requiredEnvironmentDirectories;
    const QMap<QString, QString> m_baseEnvironment;
    Clock &m_clock;
    const Duration m_shutdownDeadline;
    const Duration m_flushGrace;

    QProcess *m_process = nullptr;
    int m_inputFd = -1;
    int m_outputFd = -1;
    int m_errorsFd = -1;
    QSocketNotifier *m_inputNotifier = nullptr;
    QSocketNotifier *m_outputNotifier = nullptr;
    QSocketNotifier *m_errorsNotifier = nullptr;

    const Channel<QByteArray> m_stream;
    // Resolved when the stream ends; shutdown() waits on it.
    const AsyncResult<void> m_ended;
    std::deque<WriteJob> m_writes;
    ClockTimer m_graceTimer;
    ClockTimer m_shutdownTimer;
    // Bytes sent on the stream and not yet taken by its reader; shared with
    // the stream's observer, which may outlive the carrier.
    const std::shared_ptr<std::atomic<qsizetype>> m_unreadOutput = std::make_shared<std::atomic<qsizetype>>(0);
    pid_t m_processGroup = 0;

    bool m_launched = false;
    bool m_spawned = false;
    bool m_finished = false;
    bool m_closing = false;
    bool m_stdoutClosed = false;
    bool m_stderrClosed = false;
    bool m_groupKillScheduled = false;
    bool m_outputPaused = false;
    bool m_graceAfterResume = false;
    QByteArray m_diagnostics;
    std::optional<Exit> m_exit;
};

} // namespace nemba
