#include "ProcessTree.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace nemba {

namespace {

struct ProcessTreeEntry
{
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    char state = 0;
    unsigned long long startTime = 0;
};

// Parent and start time from /proc/<pid>/stat; false when the process has gone
// or the line is not what the kernel writes.
bool readProcessTreeEntry(pid_t pid, ProcessTreeEntry &entry)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[1024];
    const ssize_t length = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (length <= 0)
        return false;
    buffer[length] = '\0';
    // The name in parentheses may hold anything, spaces and ')' included.
    const char *fields = std::strrchr(buffer, ')');
    if (!fields)
        return false;
    // After the name: state, parent, ... and the start time as the 20th field.
    std::string rest(fields + 1);
    char state = 0;
    int parent = 0;
    int group = 0;
    if (std::sscanf(rest.c_str(), " %c %d %d", &state, &parent, &group) != 3)
        return false;
    // The rest starts with the space before the state; 19 more lead to the start time's.
    const char *cursor = rest.c_str();
    for (int field = 0; field < 19 && cursor; ++field)
        cursor = std::strchr(cursor + 1, ' ');
    if (!cursor)
        return false;
    entry.pid = pid;
    entry.parent = parent;
    entry.group = group;
    entry.state = state;
    entry.startTime = std::strtoull(cursor + 1, nullptr, 10);
    return true;
}

std::vector<ProcessTreeEntry> readProcessTable()
{
    std::vector<ProcessTreeEntry> table;
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return table;
    while (const dirent *item = ::readdir(proc)) {
        char *end = nullptr;
        const long pid = std::strtol(item->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        ProcessTreeEntry entry;
        if (readProcessTreeEntry(pid_t(pid), entry))
            table.push_back(entry);
    }
    ::closedir(proc);
    return table;
}

} // namespace

std::vector<TreeProcess> processDescendants(pid_t root)
{
    std::vector<TreeProcess> found;
    if (root <= 0)
        return found;
    const std::vector<ProcessTreeEntry> table = readProcessTable();
    std::unordered_multimap<pid_t, const ProcessTreeEntry *> children;
    for (const ProcessTreeEntry &entry : table)
        children.emplace(entry.parent, &entry);
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            const ProcessTreeEntry &child = *it->second;
            // A table read while processes come and go may hold a cycle of reused ids.
            if (child.pid == root || std::any_of(found.cbegin(), found.cend(),
                                                 [&](const TreeProcess &known) { return known.pid == child.pid; }))
                continue;
            found.push_back({child.pid, child.startTime});
            pending.push_back(child.pid);
        }
    }
    return found;
}

std::optional<unsigned long long> processStartTime(pid_t pid)
{
    ProcessTreeEntry entry;
    if (pid <= 0 || !readProcessTreeEntry(pid, entry))
        return std::nullopt;
    return entry.startTime;
}

void signalProcesses(const std::vector<TreeProcess> &processes, int signal)
{
    for (const TreeProcess &process : processes) {
        if (processStartTime(process.pid) == process.startTime)
            ::kill(process.pid, signal);
    }
}

bool isRunning(const TreeProcess &process)
{
    ProcessTreeEntry entry;
    return process.pid > 0 && readProcessTreeEntry(process.pid, entry) && entry.startTime == process.startTime
        && entry.state != 'Z';
}

ProcessTreeStop::ProcessTreeStop(pid_t group)
    : m_group(group)
{
    if (group <= 0)
        return;
    m_agentStart = processStartTime(group);
    m_found = processDescendants(group);
}

ProcessTreeStop::Group ProcessTreeStop::lookAtGroup()
{
    if (m_group <= 0 || m_groupGone)
        return Group::gone;
    // The id is nobody else's while the agent (until it is collected) or a
    // process of its group is there. Once all have gone it is free, and the
    // process given it next may lead a group of its own: a stranger's.
    const std::vector<ProcessTreeEntry> table = readProcessTable();
    const auto leader = std::find_if(table.cbegin(), table.cend(),
                                     [this](const ProcessTreeEntry &entry) { return entry.pid == m_group; });
    const bool held = leader != table.cend()
        ? m_agentStart && leader->startTime == *m_agentStart
        : std::any_of(table.cbegin(), table.cend(), [this](const ProcessTreeEntry &entry) { return entry.group == m_group; });
    if (!held) {
        m_groupGone = true;
        return Group::gone;
    }
    // Signalling reaches zombies too: only /proc tells them apart.
    const bool running = std::any_of(table.cbegin(), table.cend(), [this](const ProcessTreeEntry &entry) {
        return entry.group == m_group && entry.state != 'Z';
    });
    return running ? Group::running : Group::ended;
}

void ProcessTreeStop::terminate()
{
    if (lookAtGroup() != Group::gone)
        ::kill(-m_group, SIGTERM);
    signalProcesses(m_found, SIGTERM);
}

void ProcessTreeStop::kill()
{
    if (m_group <= 0)
        return;
    // Only the agent itself, not a later process given its id, leads to more.
    if (m_agentStart && processStartTime(m_group) == m_agentStart) {
        for (const TreeProcess &process : processDescendants(m_group)) {
            if (std::find(m_found.cbegin(), m_found.cend(), process) == m_found.cend())
                m_found.push_back(process);
        }
    }
    if (lookAtGroup() != Group::gone)
        ::kill(-m_group, SIGKILL);
    signalProcesses(m_found, SIGKILL);
}

bool ProcessTreeStop::isOver()
{
    return lookAtGroup() != Group::running && std::none_of(m_found.cbegin(), m_found.cend(), isRunning);
}

} // namespace nemba
