#pragma once

#include <QtGlobal>

#include <malloc.h>

#if defined(NEMBA_SANITIZED)
#include <sanitizer/allocator_interface.h>
#endif

namespace nemba::test {

// Bytes the process's heap holds for live allocations: what a bound on memory
// is measured by, free of what the allocator keeps in reserve (and, in a
// sanitised build, of the freed blocks it keeps aside to catch late uses).
inline qint64 heapInUse()
{
#if defined(NEMBA_SANITIZED)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

} // namespace nemba::test
