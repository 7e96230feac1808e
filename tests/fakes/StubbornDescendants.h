#pragma once

// What an agent that starts long-running work of its own leaves running: two
// sleeping processes that ignore SIGTERM, one in the agent's process group
// and one in a session of its own (out of reach of a signal to the group),
// neither holding the agent's standard streams. Shared by the fake agents.

#include <QByteArray>
#include <QString>

#include <csignal>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace nemba::test {

// Their ids, each followed by a line feed, as the fakes write them down.
inline QByteArray spawnStubbornDescendants()
{
    QByteArray ids;
    for (const bool ownSession : {false, true}) {
        int ready[2];
        if (::pipe(ready) != 0)
            return ids;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            if (ownSession)
                ::setsid();
            // Ignored signals stay ignored across exec.
            ::signal(SIGTERM, SIG_IGN);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // Set up as it will stay: the caller goes on only now.
            ::close(ready[1]);
            ::execlp("sleep", "sleep", "600", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        char byte = 0;
        // Returns once the child has closed its end.
        (void)::read(ready[0], &byte, 1);
        ::close(ready[0]);
        if (pid > 0)
            ids += QByteArray::number(qint64(pid)) + '\n';
    }
    return ids;
}

} // namespace nemba::test
