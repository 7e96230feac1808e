#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace nemba {

// One process as /proc showed it: its id and its start time, which together
// name it even after the id could have been handed to another process.
struct TreeProcess
{
    pid_t pid = 0;
    unsigned long long startTime = 0;

    friend bool operator==(const TreeProcess &, const TreeProcess &) = default;
};

// Every process whose chain of parents leads to `root` (root itself not
// included), as /proc shows them at this moment. A process that started a
// session or a group of its own is still found this way while the process it
// was started by lives, which a signal to the root's group would miss.
[[nodiscard]] std::vector<TreeProcess> processDescendants(pid_t root);

// When the process began, in clock ticks since boot; none once it has gone.
[[nodiscard]] std::optional<unsigned long long> processStartTime(pid_t pid);

// Sends `signal` to each process that is still the one that was found.
void signalProcesses(const std::vector<TreeProcess> &processes, int signal);

// Whether the process found is still there and not only left for its parent
// to collect (a zombie has ended).
[[nodiscard]] bool isRunning(const TreeProcess &process);

// An agent's process tree on its way out: the agent's own group and every
// process found descending from the agent. The descendants are looked for
// when the stop is made: one that left for a session of its own is found only
// through its parents, so it must be looked for while the agent still links
// it to us, before the agent is told to end.
class ProcessTreeStop
{
public:
    explicit ProcessTreeStop(pid_t group);

    [[nodiscard]] pid_t group() const { return m_group; }
    // SIGTERM to the group and to every process found.
    void terminate();
    // SIGKILL to the group, to every process found, and to those the agent,
    // while it is still the same process, leads to now.
    void kill();
    // Nothing of the tree runs any more.
    [[nodiscard]] bool isOver();

private:
    enum class Group {
        // No more the agent's: its id may be another process's by now.
        gone,
        // Only processes left for their parents to collect.
        ended,
        running,
    };
    // The group is signalled only while its id is still the agent's group's.
    [[nodiscard]] Group lookAtGroup();

    pid_t m_group = 0;
    std::optional<unsigned long long> m_agentStart;
    std::vector<TreeProcess> m_found;
    bool m_groupGone = false;
};

} // namespace nemba
