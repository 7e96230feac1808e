#include "PixelMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace nemba {
namespace {

// The pixels start this far into their block, after its length.
constexpr std::size_t kHeader = 64;

// Address space set aside once for every picture's pixels. Mapping and
// unmapping change the process's map of its memory, which waits for every
// other thread's page fault in progress and for any tool reading the
// process's memory figures, often milliseconds mid-frame: blocks of this
// region are handed out and their pages given back (which needs no change
// to the map) instead. Untouched pages cost nothing.
constexpr std::size_t kRegionBytes = std::size_t(1) << 30;

struct Region
{
    std::mutex mutex;
    char *base = nullptr;
    std::size_t used = 0;
    // Blocks whose pages went back to the system, by length.
    std::unordered_map<std::size_t, std::vector<void *>> emptied;
};

struct Spares
{
    std::mutex mutex;
    // Freed blocks with their pixels still in memory, oldest first.
    std::vector<void *> blocks;
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point lastMade;
};

constexpr std::chrono::seconds kIdleAfter{1};

// Bytes of the pictures alive now.
std::atomic<std::size_t> bytesInUse{0};

// Never destroyed: a picture may be given back during the process's exit.
Region &region()
{
    static auto *const instance = [] {
        auto *made = new Region;
        // Inaccessible until handed out: under strict overcommit a writable
        // reservation would count its whole size against the system's limit.
        void *reserved = mmap(nullptr, kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // Without it every picture maps its own.
        if (reserved != MAP_FAILED) {
            made->base = static_cast<char *>(reserved);
            // Pages of the base size only: a huge page would keep 2 MB in
            // memory for a small picture, and the kernel would gather the
            // pages given back into huge ones again.
            madvise(reserved, kRegionBytes, MADV_NOHUGEPAGE);
        }
        return made;
    }();
    return *instance;
}

Spares &spares()
{
    static auto *const kept = new Spares;
    return *kept;
}

std::size_t &lengthOf(void *block)
{
    return *static_cast<std::size_t *>(block);
}

bool inRegion(const void *block)
{
    const Region &all = region();
    return all.base != nullptr && block >= all.base && block < all.base + kRegionBytes;
}

// Blocks come in lengths an eighth apart (beyond 8 pages): a picture that
// grows a few rows at a time, or one a little narrower, takes the block of
// the last of its length.
std::size_t blockLength(std::size_t pages, std::size_t page)
{
    if (pages > 8) {
        const int shift = std::bit_width(pages) - 4;
        const std::size_t step = std::size_t(1) << shift;
        if (pages <= std::numeric_limits<std::size_t>::max() - step)
            pages = (pages + step - 1) >> shift << shift;
    }
    return pages * page;
}

// A block of the region of `length` bytes, its pages given back earlier or
// never used; null when the region has no room.
void *regionBlock(std::size_t length)
{
    Region &all = region();
    if (all.base == nullptr)
        return nullptr;
    const std::lock_guard lock(all.mutex);
    if (const auto found = all.emptied.find(length); found != all.emptied.end() && !found->second.empty()) {
        void *block = found->second.back();
        found->second.pop_back();
        return block;
    }
    if (length > kRegionBytes - all.used)
        return nullptr;
    void *block = all.base + all.used;
    // Once per block: a reused one stays writable.
    if (mprotect(block, length, PROT_READ | PROT_WRITE) != 0)
        return nullptr;
    all.used += length;
    return block;
}

// Gives a block's pages back to the system: a block of the region waits,
// empty, for the next picture of its length; any other is unmapped.
void empty(void *block)
{
    const std::size_t length = lengthOf(block);
    if (!inRegion(block)) {
        munmap(block, length);
        return;
    }
    madvise(block, length, MADV_DONTNEED);
    Region &all = region();
    const std::lock_guard lock(all.mutex);
    all.emptied[length].push_back(block);
}

// Giving pages back waits for the map of the process's memory too, if less
// often: blocks given back on the UI thread mid-frame are emptied on a
// thread of their own. Never destroyed, like the spares.
class Emptier
{
public:
    void emptyLater(std::vector<void *> blocks)
    {
        if (blocks.empty())
            return;
        {
            const std::lock_guard lock(m_mutex);
            m_queue.insert(m_queue.end(), blocks.begin(), blocks.end());
            if (!m_started) {
                m_started = true;
                std::thread([this] { run(); }).detach();
            }
        }
        m_wake.notify_one();
    }

    // Returns once every block handed over so far is empty.
    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        while (true) {
            m_wake.wait(lock, [this] { return !m_queue.empty(); });
            std::vector<void *> batch;
            batch.swap(m_queue);
            m_busy = true;
            lock.unlock();
            for (void *each : batch)
                empty(each);
            lock.lock();
            m_busy = false;
            if (m_queue.empty())
                m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<void *> m_queue;
    bool m_started = false;
    bool m_busy = false;
};

Emptier &emptier()
{
    static auto *const instance = new Emptier;
    return *instance;
}

void giveBack(void *block)
{
    const std::size_t length = lengthOf(block);
    bytesInUse -= length;
    std::vector<void *> gone;
    {
        Spares &kept = spares();
        const std::lock_guard lock(kept.mutex);
        if (length > kMaxSparePixelBytes) {
            gone.push_back(block);
        } else {
            kept.blocks.push_back(block);
            kept.bytes += length;
            auto oldest = kept.blocks.begin();
            while (kept.bytes > kMaxSparePixelBytes) {
                kept.bytes -= lengthOf(*oldest);
                gone.push_back(*oldest++);
            }
            kept.blocks.erase(kept.blocks.begin(), oldest);
        }
    }
    emptier().emptyLater(std::move(gone));
}

void *takeSpare(std::size_t length)
{
    Spares &kept = spares();
    const std::lock_guard lock(kept.mutex);
    kept.lastMade = std::chrono::steady_clock::now();
    const auto found = std::find_if(kept.blocks.rbegin(), kept.blocks.rend(),
                                    [length](void *block) { return lengthOf(block) == length; });
    if (found == kept.blocks.rend())
        return nullptr;
    void *block = *found;
    kept.blocks.erase(std::next(found).base());
    kept.bytes -= length;
    return block;
}

} // namespace

QImage pixelImage(QSize pixels)
{
    constexpr auto format = QImage::Format_ARGB32_Premultiplied;
    if (pixels.isEmpty())
        return {};
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    const auto bytesPerLine = std::size_t(pixels.width()) * 4;
    if (bytesPerLine > std::size_t(std::numeric_limits<int>::max())
        || std::size_t(pixels.height()) > (std::numeric_limits<std::size_t>::max() / 2 - kHeader - page) / bytesPerLine)
        return {};
    const std::size_t length = blockLength((kHeader + bytesPerLine * std::size_t(pixels.height()) + page - 1) / page, page);
    void *block = takeSpare(length);
    if (block == nullptr) {
        block = regionBlock(length);
        if (block == nullptr) {
            void *mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            // Out of mappings: the heap's pixels will do.
            if (mapping == MAP_FAILED)
                return QImage(pixels, format);
            block = mapping;
        }
        lengthOf(block) = length;
    }
    bytesInUse += length;
    return QImage(static_cast<uchar *>(block) + kHeader, pixels.width(), pixels.height(), qsizetype(bytesPerLine),
                  format, &giveBack, block);
}

void releaseSparePixels()
{
    releaseIdleSparePixels(std::chrono::steady_clock::time_point::max());
    emptier().finish();
}

void releaseIdleSparePixels(std::chrono::steady_clock::time_point now)
{
    std::vector<void *> gone;
    {
        Spares &kept = spares();
        const std::lock_guard lock(kept.mutex);
        if (now - kept.lastMade < kIdleAfter)
            return;
        gone.swap(kept.blocks);
        kept.bytes = 0;
    }
    emptier().emptyLater(std::move(gone));
}

std::size_t pixelBytesInUse()
{
    return bytesInUse.load();
}

std::size_t sparePixelBytes()
{
    Spares &kept = spares();
    const std::lock_guard lock(kept.mutex);
    return kept.bytes;
}

} // namespace nemba
