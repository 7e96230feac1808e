#pragma once

#include <QByteArray>
#include <QString>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>

namespace nemba::bench {

// An X server of its own (Xvfb, 1280x800, 24 bits, no TCP), as a person's
// test runs the application: with no GPU there, Qt's default renderer is
// OpenGL on Mesa's llvmpipe. Stopped by its pid when it goes.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // -displayfd writes the display's number once the server is ready.
        posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char program[] = "Xvfb";
        char displayfd[] = "-displayfd";
        char three[] = "3";
        char screen[] = "-screen";
        char zero[] = "0";
        char size[] = "1280x800x24";
        char nolisten[] = "-nolisten";
        char tcp[] = "tcp";
        char *arguments[] = {program, displayfd, three, screen, zero, size, nolisten, tcp, nullptr};
        const int spawned = posix_spawnp(&m_pid, program, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (spawned != 0) {
            m_pid = 0;
            ::close(pipe[0]);
            return;
        }
        QByteArray number;
        pollfd ready{pipe[0], POLLIN, 0};
        while (!number.contains('\n') && ::poll(&ready, 1, 20'000) > 0) {
            char buffer[32];
            const ssize_t read = ::read(pipe[0], buffer, sizeof(buffer));
            if (read <= 0)
                break;
            number.append(buffer, qsizetype(read));
        }
        ::close(pipe[0]);
        if (number.contains('\n'))
            m_name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    }

    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // ":N"; none when the server did not start.
    [[nodiscard]] std::optional<QString> name() const
    {
        return m_name.isEmpty() ? std::nullopt : std::optional(m_name);
    }

private:
    pid_t m_pid = 0;
    QString m_name;
};

} // namespace nemba::bench
