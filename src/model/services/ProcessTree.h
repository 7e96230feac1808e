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

} // namespace nemba
