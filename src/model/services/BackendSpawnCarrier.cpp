#include "BackendSpawnCarrier.h"

#include "services/AgentProcessTrees.h"
#include "services/BackendSpawnError.h"
#include "services/ProcessTree.h"

#include "foundation/system/Log.h"
#include "foundation/system/OpenFileLimit.h"

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace nemba {

namespace {

NEMBA_LOGGING_CATEGORY(lcBackendSpawn, "backend-spawn")

constexpr qsizetype readChunkSize = 64 * 1024;
// Reads per wake-up, so a child that floods its output cannot starve the loop.
constexpr int readsPerWake = 16;

// Linux cannot switch SIGPIPE off for one descriptor, so the process ignores
// it: a write to a child that has gone then fails with EPIPE, which send()
// reports, instead of killing the application. Children get it back (below).
void ignoreBrokenPipeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current = {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            ::sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

void closeDescriptor(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Moves a descriptor above the standard three: QProcess sets up 0 to 2 in the
// child before our modifier runs, and would clobber a pipe end sitting there.
int aboveStandardDescriptors(int fd)
{
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

// A close-on-exec pipe, so no other child inherits it; each child gets its
// own ends through dup2, which clears the flag on the copy.
struct Pipe
{
    int read = -1;
    int write = -1;

    Pipe() = default;
    ~Pipe()
    {
        closeDescriptor(read);
        closeDescriptor(write);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    // False with errno set on failure.
    bool open()
    {
        std::array<int, 2> fds{};
        if (::pipe2(fds.data(), O_CLOEXEC) != 0)
            return false;
        read = aboveStandardDescriptors(fds[0]);
        write = aboveStandardDescriptors(fds[1]);
        return read >= 0 && write >= 0;
    }
};

bool makeNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::generic_category().message(error).c_str());
}

void logEnd(const std::exception_ptr &error)
{
    // The standard-error tail in the description is scrubbed by the log facade.
    logError(QStringLiteral("backend process ended: ") + describeError(error), lcBackendSpawn());
}

} // namespace

std::shared_ptr<BackendSpawnCarrier> BackendSpawnCarrier::create(BackendProcessTarget target,
                                                                 QStringList requiredEnvironmentDirectories,
                                                                 QMap<QString, QString> baseEnvironment, Clock &clock,
                                                                 Duration shutdownDeadline, Duration flushGrace)
{
    return std::shared_ptr<BackendSpawnCarrier>(
        new BackendSpawnCarrier(std::move(target), std::move(requiredEnvironmentDirectories),
                                std::move(baseEnvironment), clock, shutdownDeadline, flushGrace));
}

QMap<QString, QString> BackendSpawnCarrier::applicationEnvironment()
{
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> result;
    const QStringList names = environment.keys();
    for (const QString &name : names)
        result.insert(name, environment.value(name));
    return result;
}

const QStringList &BackendSpawnCarrier::childBaseVariables()
{
    // Secrets and settings of this application (keys, tokens, library paths)
    // must not leak into agents: only what a program needs to find its way.
    static const QStringList names{
        QStringLiteral("HOME"),
        QStringLiteral("USER"),
        QStringLiteral("LOGNAME"),
        QStringLiteral("PATH"),
        QStringLiteral("LANG"),
        QStringLiteral("LANGUAGE"),
        QStringLiteral("LC_ALL"),
        QStringLiteral("LC_ADDRESS"),
        QStringLiteral("LC_COLLATE"),
        QStringLiteral("LC_CTYPE"),
        QStringLiteral("LC_IDENTIFICATION"),
        QStringLiteral("LC_MEASUREMENT"),
        QStringLiteral("LC_MESSAGES"),
        QStringLiteral("LC_MONETARY"),
        QStringLiteral("LC_NAME"),
        QStringLiteral("LC_NUMERIC"),
        QStringLiteral("LC_PAPER"),
        QStringLiteral("LC_TELEPHONE"),
        QStringLiteral("LC_TIME"),
        QStringLiteral("TZ"),
        QStringLiteral("TMPDIR"),
        QStringLiteral("TMP"),
        QStringLiteral("TEMP"),
        QStringLiteral("XDG_CACHE_HOME"),
        QStringLiteral("XDG_CONFIG_DIRS"),
        QStringLiteral("XDG_CONFIG_HOME"),
        QStringLiteral("XDG_DATA_DIRS"),
        QStringLiteral("XDG_DATA_HOME"),
        QStringLiteral("XDG_RUNTIME_DIR"),
        QStringLiteral("XDG_STATE_HOME"),
        QStringLiteral("http_proxy"),
        QStringLiteral("https_proxy"),
        QStringLiteral("ftp_proxy"),
        QStringLiteral("all_proxy"),
        QStringLiteral("no_proxy"),
        QStringLiteral("HTTP_PROXY"),
        QStringLiteral("HTTPS_PROXY"),
        QStringLiteral("FTP_PROXY"),
        QStringLiteral("ALL_PROXY"),
        QStringLiteral("NO_PROXY"),
    };
    return names;
}

QMap<QString, QString> BackendSpawnCarrier::childBaseEnvironment(const QMap<QString, QString> &environment)
{
    QMap<QString, QString> base;
    for (const QString &name : childBaseVariables()) {
        if (const auto it = environment.constFind(name); it != environment.constEnd())
            base.insert(name, *it);
    }
    return base;
}

BackendSpawnCarrier::BackendSpawnCarrier(BackendProcessTarget target, QStringList requiredEnvironmentDirectories,
                                         QMap<QString, QString> baseEnvironment, Clock &clock,
                                         Duration shutdownDeadline, Duration flushGrace)
    : m_target(std::move(target))
    , m_requiredEnvironmentDirectories(std::move(requiredEnvironmentDirectories))
    , m_baseEnvironment(std::move(baseEnvironment))
    , m_clock(clock)
    , m_shutdownDeadline(shutdownDeadline)
    , m_flushGrace(flushGrace)
    , m_graceTimer(clock)
    , m_shutdownTimer(clock)
{
}

BackendSpawnCarrier::~BackendSpawnCarrier()
{
    // Whoever still reads the stream sees it end rather than wait for good.
    if (!m_finished) {
        m_finished = true;
        for (WriteJob &job : std::exchange(m_writes, {})) {
            if (!job.closesInput)
                job.done.fail(std::make_exception_ptr(BackendSpawnError::closed()));
        }
        m_ended.resolve();
        m_stream.finish();
    }

    // Looked for before the agent sees its input close and may go, taking
    // the links to what it started with it.
    std::optional<ProcessTreeStop> tree;
    if (m_processGroup > 0 && !m_groupKillScheduled)
        tree.emplace(m_processGroup);
    delete m_inputNotifier;
    delete m_outputNotifier;
    delete m_errorsNotifier;
    closeDescriptor(m_inputFd);
    closeDescriptor(m_outputFd);
    closeDescriptor(m_errorsFd);

    // Politely first, by force at the deadline, the whole tree in both cases.
    if (tree)
        agentProcessTrees::stop(std::move(*tree), m_clock, m_clock.now() + m_shutdownDeadline);
    if (!m_process)
        return;
    QProcess *process = std::exchange(m_process, nullptr);
    process->disconnect();
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    // Destroying a running QProcess would block until it dies; let it go on its own.
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

Channel<QByteArray> BackendSpawnCarrier::start()
{
    if (m_closing) {
        end(nullptr);
        return m_stream;
    }
    if (!std::exchange(m_launched, true)) {
        try {
            launch();
        } catch (...) {
            end(std::current_exception());
        }
    }
    return m_stream;
}

QCoro::Task<> BackendSpawnCarrier::send(QByteArray bytes)
{
    AsyncResult<void> done;
    if (m_closing || m_finished) {
        done.fail(std::make_exception_ptr(BackendSpawnError::closed()));
    } else {
        m_writes.push_back({std::move(bytes), 0, done, false});
        writeQueued();
    }
    return awaitHolding(shared_from_this(), done);
}

QCoro::Task<> BackendSpawnCarrier::shutdown()
{
    m_closing = true;
    if (!m_launched || m_finished) {
        // The agent is gone; what it started may not be.
        if (m_spawned)
            stopChildGroup(lookForTree());
        end(nullptr);
        return awaitHolding(shared_from_this(), m_ended);
    }
    // Before the input closes: an agent that ends at once on it would leave
    // what it started in sessions of their own out of reach.
    std::optional<ProcessTreeStop> tree = lookForTree();
    m_writes.push_back({QByteArray(), 0, AsyncResult<void>(), true});
    writeQueued();
    if (m_spawned)
        stopChildGroup(std::move(tree));
    if (!m_finished && !m_shutdownTimer.isActive())
        m_shutdownTimer.start(m_shutdownDeadline, [this] { shutdownDeadlinePassed(); });
    return awaitHolding(shared_from_this(), m_ended);
}

QCoro::Task<> BackendSpawnCarrier::awaitHolding(std::shared_ptr<BackendSpawnCarrier> self, AsyncResult<void> result)
{
    // `self` keeps the carrier, and so the process it watches, alive until then.
    Q_UNUSED(self);
    co_await result;
}

void BackendSpawnCarrier::checkEnvironmentDirectories() const
{
    // Only the target's own entries count: a directory inherited from the
    // application's environment is not one the launcher chose.
    for (const QString &name : m_requiredEnvironmentDirectories) {
        const auto entry = m_target.environment.constFind(name);
        if (entry == m_target.environment.constEnd())
            throw BackendSpawnError::environmentDirectoryMissing(QString());
        if (!QFileInfo(*entry).isDir())
            throw BackendSpawnError::environmentDirectoryMissing(*entry);
    }
}

void BackendSpawnCarrier::launch()
{
    checkEnvironmentDirectories();
    ignoreBrokenPipeSignal();

    Pipe input;
    Pipe output;
    Pipe errors;
    if (!input.open() || !output.open() || !errors.open())
        throw BackendSpawnError::launchFailed(systemMessage(errno));

    QProcessEnvironment environment;
    const QMap<QString, QString> composed = m_target.composedEnvironment(m_baseEnvironment);
    for (auto it = composed.constBegin(); it != composed.constEnd(); ++it)
        environment.insert(it.key(), it.value());

    auto process = std::make_unique<QProcess>();
    process->setProgram(m_target.executable);
    process->setArguments(m_target.arguments);
    process->setProcessEnvironment(environment);
    if (m_target.workingDirectory)
        process->setWorkingDirectory(*m_target.workingDirectory);
    // QProcess opens no pipes of its own; the modifier puts ours in place.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    const int childInput = input.read;
    const int childOutput = output.write;
    const int childErrors = errors.write;
    process->setChildProcessModifier([childInput, childOutput, childErrors] {
        // Runs in the child between fork and exec: async-signal-safe calls only.
        ::dup2(childInput, STDIN_FILENO);
        ::dup2(childOutput, STDOUT_FILENO);
        ::dup2(childErrors, STDERR_FILENO);
        // Its own group, so a forced kill reaches its children too.
        ::setpgid(0, 0);
        // An ignored signal stays ignored across exec; the agent gets the default.
        ::signal(SIGPIPE, SIG_DFL);
        restoreOpenFileLimitInChild();
    });
    QObject::connect(process.get(), &QProcess::finished, process.get(), [this](int code, QProcess::ExitStatus status) {
        processExited(code, status == QProcess::CrashExit);
    });

    process->start();
    if (!process->waitForStarted())
        throw BackendSpawnError::launchFailed(process->errorString());
    m_process = process.release();

    m_inputFd = std::exchange(input.write, -1);
    m_outputFd = std::exchange(output.read, -1);
    m_errorsFd = std::exchange(errors.read, -1);
    // The child's ends close with the Pipe objects; ours never block the loop.
    makeNonBlocking(m_inputFd);
    makeNonBlocking(m_outputFd);
    makeNonBlocking(m_errorsFd);

    // The reader's progress paces reading (see pauseOutputIfBehind).
    m_stream.observeTaken([unread = m_unreadOutput, carrier = weak_from_this()](const QByteArray &chunk) {
        unread->fetch_sub(chunk.size());
        if (const auto self = carrier.lock())
            self->resumeOutputIfCaughtUp();
    });
    m_outputNotifier = new QSocketNotifier(m_outputFd, QSocketNotifier::Read);
    QObject::connect(m_outputNotifier, &QSocketNotifier::activated, m_outputNotifier, [this] { readOutput(); });
    m_errorsNotifier = new QSocketNotifier(m_errorsFd, QSocketNotifier::Read);
    QObject::connect(m_errorsNotifier, &QSocketNotifier::activated, m_errorsNotifier, [this] { readErrors(); });
    m_inputNotifier = new QSocketNotifier(m_inputFd, QSocketNotifier::Write);
    m_inputNotifier->setEnabled(false);
    QObject::connect(m_inputNotifier, &QSocketNotifier::activated, m_inputNotifier, [this] { writeQueued(); });

    m_spawned = true;
    // The child made itself the leader of a group of its own before exec.
    m_processGroup = static_cast<pid_t>(m_process->processId());
    agentProcessTrees::running(m_processGroup);
    if (m_closing)
        stopChildGroup(lookForTree());
    // Writes sent before the launch wait in the queue until now.
    writeQueued();
}

void BackendSpawnCarrier::readOutput()
{
    QByteArray buffer(readChunkSize, Qt::Uninitialized);
    for (int i = 0; i < readsPerWake; ++i) {
        const ssize_t count = ::read(m_outputFd, buffer.data(), static_cast<size_t>(buffer.size()));
        if (count > 0) {
            // After the end the stream refuses chunks; reading on keeps a
            // grandchild that still writes from blocking on a full pipe.
            if (m_stream.send(QByteArray(buffer.constData(), static_cast<qsizetype>(count)))) {
                m_unreadOutput->fetch_add(count);
                pauseOutputIfBehind();
                if (m_outputPaused)
                    return;
            }
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // End of file, or a read error that ends the pipe all the same.
        m_outputNotifier->setEnabled(false);
        m_stdoutClosed = true;
        if (m_stderrClosed && m_exit)
            settle();
        return;
    }
}

void BackendSpawnCarrier::readErrors()
{
    QByteArray buffer(readChunkSize, Qt::Uninitialized);
    for (int i = 0; i < readsPerWake; ++i) {
        const ssize_t count = ::read(m_errorsFd, buffer.data(), static_cast<size_t>(buffer.size()));
        if (count > 0) {
            m_diagnostics.append(buffer.constData(), static_cast<qsizetype>(count));
            if (m_diagnostics.size() > diagnosticsLimit)
                m_diagnostics.remove(0, m_diagnostics.size() - diagnosticsLimit);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        m_errorsNotifier->setEnabled(false);
        m_stderrClosed = true;
        if (m_stdoutClosed && m_exit)
            settle();
        return;
    }
}

void BackendSpawnCarrier::processExited(int code, bool bySignal)
{
    m_exit = Exit{static_cast<std::int32_t>(code), bySignal};
    if (m_stdoutClosed && m_stderrClosed) {
        settle();
        return;
    }
    // A grandchild may hold the pipes open for as long as it likes; the
    // stream ends shortly after the process itself, whatever they do.
    m_graceTimer.start(m_flushGrace, [this] { graceEnded(); });
}

void BackendSpawnCarrier::settle()
{
    if (!m_exit)
        return;
    const bool clean = m_exit->bySignal ? m_closing : (m_closing || m_exit->code == 0);
    if (clean) {
        end(nullptr);
        return;
    }
    // The tail reaches the chat and paired devices: secrets the child printed must not.
    const QString tail = LogScrubber::scrub(QString::fromUtf8(m_diagnostics).trimmed());
    end(std::make_exception_ptr(BackendSpawnError::exited(m_exit->code, tail)));
}

void BackendSpawnCarrier::end(std::exception_ptr error)
{
    if (m_finished)
        return;
    m_finished = true;
    m_graceTimer.stop();
    m_shutdownTimer.stop();
    // Whatever the pipe still holds is read and dropped from now on, so that
    // nothing left of the group blocks on it.
    if (std::exchange(m_outputPaused, false) && m_outputNotifier)
        m_outputNotifier->setEnabled(true);
    // Nothing more reaches the child once the stream has ended.
    for (WriteJob &job : std::exchange(m_writes, {})) {
        if (job.closesInput)
            closeInput();
        else
            job.done.fail(std::make_exception_ptr(BackendSpawnError::closed()));
    }
    m_ended.resolve();
    if (!error) {
        m_stream.finish();
        return;
    }
    logEnd(error);
    m_stream.finish(error);
}

void BackendSpawnCarrier::writeQueued()
{
    while (!m_writes.empty()) {
        WriteJob &job = m_writes.front();
        if (job.closesInput) {
            m_writes.pop_front();
            closeInput();
            continue;
        }
        if (m_inputFd < 0)
            return; // not launched yet
        std::exception_ptr failure;
        while (job.written < job.bytes.size()) {
            const ssize_t count = ::write(m_inputFd, job.bytes.constData() + job.written,
                                          static_cast<size_t>(job.bytes.size() - job.written));
            if (count >= 0) {
                job.written += count;
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_inputNotifier->setEnabled(true);
                return;
            }
            failure = std::make_exception_ptr(std::system_error(errno, std::generic_category(), "write"));
            break;
        }
        const AsyncResult<void> done = job.done;
        m_writes.pop_front();
        if (failure)
            done.fail(failure);
        else
            done.resolve();
    }
    if (m_inputNotifier)
        m_inputNotifier->setEnabled(false);
}

void BackendSpawnCarrier::closeInput()
{
    // This may run inside the notifier's own signal: disable it now, free it later.
    if (QSocketNotifier *notifier = std::exchange(m_inputNotifier, nullptr)) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    // A failure to close changes nothing for the caller: the child is being stopped.
    closeDescriptor(m_inputFd);
}

std::optional<ProcessTreeStop> BackendSpawnCarrier::lookForTree() const
{
    if (m_processGroup <= 0 || m_groupKillScheduled)
        return std::nullopt;
    return ProcessTreeStop(m_processGroup);
}

void BackendSpawnCarrier::stopChildGroup(std::optional<ProcessTreeStop> tree)
{
    if (!tree || std::exchange(m_groupKillScheduled, true))
        return;
    agentProcessTrees::stop(std::move(*tree), m_clock, m_clock.now() + m_shutdownDeadline);
}

void BackendSpawnCarrier::pauseOutputIfBehind()
{
    if (m_unreadOutput->load() <= unreadOutputHighMark || !m_outputNotifier)
        return;
    m_outputNotifier->setEnabled(false);
    m_outputPaused = true;
}

void BackendSpawnCarrier::resumeOutputIfCaughtUp()
{
    if (!m_outputPaused || m_unreadOutput->load() > unreadOutputLowMark || !m_outputNotifier)
        return;
    m_outputPaused = false;
    m_outputNotifier->setEnabled(true);
    if (std::exchange(m_graceAfterResume, false))
        m_graceTimer.start(m_flushGrace, [this] { graceEnded(); });
}

void BackendSpawnCarrier::graceEnded()
{
    // Output held back for a slow reader is not a grandchild holding the pipe:
    // the grace starts over once reading resumes, so no chunk is lost.
    if (m_outputPaused) {
        m_graceAfterResume = true;
        return;
    }
    settle();
}

void BackendSpawnCarrier::shutdownDeadlinePassed()
{
    // The group is killed at this moment too. Output held back for a reader
    // that no longer reads (one that gave up on an over-long line) would keep
    // the end waiting for good; the owner asked to stop, so what is unread goes.
    if (m_outputPaused)
        logInfo(QStringLiteral("backend process output left unread at shutdown: %1 bytes").arg(m_unreadOutput->load()),
                lcBackendSpawn());
    end(nullptr);
}

} // namespace nemba
