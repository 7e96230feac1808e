#include "HeapSettings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace nemba {

void keepFreedHeapMemory()
{
#if defined(__GLIBC__)
    // Blocks up to 32 MiB come from the heap, where freed ones are reused;
    // the heap's free top goes back to the system only past 64 MiB.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

} // namespace nemba
