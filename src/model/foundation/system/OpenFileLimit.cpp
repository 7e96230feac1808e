/*
 * Raises the soft open-file limit and remembers the earlier one, so that a child can set it back.
 */
#include "OpenFileLimit.h"

#include <sys/resource.h>

namespace nemba {

namespace {

// Written once, before any child is started.
rlimit openFileLimitAtStart{};
bool openFileLimitRaised = false;

} // namespace

bool raiseOpenFileLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return false;
    if (files.rlim_cur >= files.rlim_max)
        return true;
    const rlimit atStart = files;
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0)
        return false;
    // Saved only after the raise succeeded: when nothing was changed, the flag stays false and the
    // child's restore does nothing.
    openFileLimitAtStart = atStart;
    openFileLimitRaised = true;
    return true;
}

void restoreOpenFileLimitInChild() noexcept
{
    if (openFileLimitRaised)
        ::setrlimit(RLIMIT_NOFILE, &openFileLimitAtStart);
}

} // namespace nemba
