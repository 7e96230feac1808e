#include "HeapSettings.h"

#include "foundation/time/Throttle.h"

#if defined(__GLIBC__)
#include <malloc.h>

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#endif

namespace nemba {

#if defined(__GLIBC__)
namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
// Until the first window is up, the heap's free top goes back to the system
// only past this size; the heap is grown that far ahead of its use, so that
// large pages back it, and a trim keeps as much, so no more stays with the
// process than before.
constexpr size_t kFreeTopKept = size_t(64) << 20;
// From then on, for every thread's heap: what it keeps of its free top, and
// how far it grows ahead of its use. A worker thread's heap gives its free
// top back only past both (a trim of the whole heap leaves those tops alone),
// so with the start-up's margins every worker thread's heap would keep all it
// ever touched. The main heap keeps less too: a copy of a long chat's lists
// that ends at its top may fault some of its pages in again.
constexpr int kFreeTopKeptLater = 4 << 20;
constexpr int kGrowthAheadLater = 1 << 20;

// The shared pool's threads at most.
constexpr int kPoolThreads = 4;

// The stretch marked for large pages, [from, to); empty when none was.
std::uintptr_t stretchFrom = 0;
std::uintptr_t stretchTo = 0;

// The heap grown once by far more than it holds, and that stretch marked for
// large pages: the start-up alone touches tens of megabytes of heap, and on a
// virtual machine each small page's first touch costs several microseconds
// of the kernel's time (about a third of the start's CPU time). Growth past
// the stretch gets small pages again, as the heap's later growth is rare and
// slow. The stretch is address space only; pages come as they are touched.
void backHeapWithLargePages()
{
    // The heap's growth beyond a request, and what a trim of its free top keeps.
    mallopt(M_TOP_PAD, int(kFreeTopKept));
    // A block below the mapping threshold comes from the heap, which grows
    // by it and the pad; freed, it joins the heap's free top. An allocator
    // that does not grow the heap for it (a sanitizer's) is left as it is.
    constexpr size_t probeSize = size_t(16) << 20;
    const auto before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void *probe = std::malloc(probeSize);
    const auto start = reinterpret_cast<std::uintptr_t>(probe);
    const auto grown = reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::free(probe);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    if (!probe || grown < before + probeSize || end <= start)
        return;
    // From the first whole large page at or after the probe to the heap's end.
    const std::uintptr_t from = (start + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t to = end & ~(kLargePage - 1);
    if (to > from && madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE) == 0) {
        stretchFrom = from;
        stretchTo = to;
    }
}

} // namespace
#endif

void keepFreedHeapMemory()
{
#if defined(__GLIBC__)
    // Blocks up to 32 MiB come from the heap, where freed ones are reused;
    // until the first window is up, the heap's free top goes back to the
    // system only past 64 MiB.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, int(kFreeTopKept));
    backHeapWithLargePages();
    // The shared pool's threads (Markdown, files, keys) at most four: each
    // thread that allocates while the other threads' heaps are busy gets a
    // heap of its own, with free pages and fragments of its own that a trim
    // leaves, and a pool of one thread per core made as many heaps.
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::min(pool->maxThreadCount(), kPoolThreads));
#endif
}

void releaseFreedHeapMemory()
{
#if defined(__GLIBC__) && !defined(NEMBA_SANITIZED)
    // A trim walks every free block of every thread's heap with that heap
    // locked, milliseconds that grow with the heap; replies that end close
    // together share one. Never destroyed: a trim may be waiting at exit.
    constexpr std::chrono::seconds kReleaseEvery{3};
    static auto *const release = new Throttle(kReleaseEvery, [] {
        static std::atomic<bool> releasing = false;
        if (releasing.exchange(true))
            return;
        QThreadPool::globalInstance()->start([] {
            malloc_trim(0);
            releasing = false;
        });
    });
    release->call();
#endif
}

void keepSmallPagesFromNow()
{
#if defined(__GLIBC__)
    // Large pages the start-up touched stay as they are; the rest of the
    // stretch gets small pages as it is first used.
    if (stretchTo > stretchFrom)
        madvise(reinterpret_cast<void *>(stretchFrom), stretchTo - stretchFrom, MADV_NOHUGEPAGE);
    stretchFrom = stretchTo = 0;
    mallopt(M_TOP_PAD, kGrowthAheadLater);
    mallopt(M_TRIM_THRESHOLD, kFreeTopKeptLater);
#endif
}

} // namespace nemba
