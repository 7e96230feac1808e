/*
 * Starts a child process with fork and execve and collects its standard output through a pipe,
 * within a time limit and a size limit. run() prepares arguments and environment, forks, then
 * loops: drain() empties the pipe, waitpid() looks for the exit and poll() sleeps briefly. Each
 * killGroup() is followed by reap(), which blocks until the child is gone. Output is handed back
 * only after a normal exit with status 0.
 */
#include "platform/CommandProbe.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace nemba {

namespace {

// How often an exited child is looked for while its pipe stays quiet.
constexpr std::chrono::milliseconds exitCheckPeriod{20};

void killGroup(pid_t pid)
{
    // Before the child's setsid() the group does not exist yet: the child alone then.
    if (::kill(-pid, SIGKILL) != 0)
        ::kill(pid, SIGKILL);
}

// Collects the ended child so that no zombie stays behind; a signal that interrupts the wait only
// restarts it.
int reap(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Appends what can be read now; false once the output is over the limit.
bool drain(int fd, QByteArray &output, bool &ended)
{
    char buffer[16384];
    while (!ended) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, count);
            // Checked after the append: exactly outputLimit bytes still pass, and output never
            // grows more than one buffer beyond that.
            if (output.size() > CommandProbe::outputLimit)
                return false;
        } else if (count == 0) {
            ended = true;
        } else if (errno != EINTR) {
            break; // EAGAIN: nothing more for now
        }
    }
    return true;
}

} // namespace

std::optional<QByteArray> CommandProbe::run() const
{
    // Everything the child needs is built before fork(): after it, only system calls.
    std::vector<QByteArray> argumentBytes{QFile::encodeName(executable)};
    for (const QString &argument : arguments)
        argumentBytes.push_back(argument.toUtf8());
    // The pointers lead into argumentBytes, which must stay unchanged until execve().
    std::vector<char *> argv;
    for (QByteArray &bytes : argumentBytes)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        environmentBytes.push_back((it.key() + QLatin1Char('=') + it.value()).toUtf8());
    std::vector<char *> envp;
    for (QByteArray &bytes : environmentBytes)
        envp.push_back(bytes.data());
    envp.push_back(nullptr);
    const QByteArray directory = workingDirectory ? QFile::encodeName(*workingDirectory) : QByteArray();

    int pipeFds[2];
    // Close-on-exec keeps both ends out of other programs this process starts. The copy dup2()
    // makes in the child lacks the flag, so its standard output survives execve().
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        // Each failure leaves through _exit(), which skips the exit handlers copied from the
        // parent; 127 is not 0, so run() answers none.
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0
            || ::dup2(pipeFds[1], STDOUT_FILENO) < 0)
            ::_exit(127);
        ::close_range(3, ~0U, 0);
        if (!directory.isEmpty() && ::chdir(directory.constData()) != 0)
            ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    const int fd = pipeFds[0];
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + limit;
    QByteArray output;
    bool ended = false;
    std::optional<int> status;
    while (true) {
        if (!drain(fd, output, ended)) {
            killGroup(pid);
            reap(pid);
            ::close(fd);
            return std::nullopt;
        }
        int exitStatus = 0;
        const pid_t waited = ::waitpid(pid, &exitStatus, WNOHANG);
        if (waited == pid) {
            status = exitStatus;
            // What the child wrote before it exited is in the pipe already.
            const bool withinLimit = drain(fd, output, ended);
            if (!withinLimit)
                status.reset();
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            killGroup(pid);
            reap(pid);
            break;
        }
        // With 3 s left the wait is 20 ms, with 7.2 ms left it is 8 ms. Rounding up avoids a zero
        // timeout that would spin just before the deadline.
        const auto wait = std::min<std::chrono::nanoseconds>(deadline - now, exitCheckPeriod);
        const int timeout = int(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
        // At end of output poll() on the pipe would return at once, so only time is waited for;
        // the child may still be running.
        if (ended) {
            ::poll(nullptr, 0, timeout);
        } else {
            pollfd watched{fd, POLLIN, 0};
            ::poll(&watched, 1, timeout);
        }
    }
    ::close(fd);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return std::nullopt;
    return output;
}

} // namespace nemba
