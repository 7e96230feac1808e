#include "PixelMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

namespace nemba {
namespace {

// The pixels start this far into their mapping, after its length.
constexpr std::size_t kHeader = 64;

struct Spares
{
    std::mutex mutex;
    // Oldest first.
    std::vector<void *> mappings;
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point lastMade;
};

constexpr std::chrono::seconds kIdleAfter{1};

// Bytes of the pictures alive now.
std::atomic<std::size_t> bytesInUse{0};

// Never destroyed: a picture may be given back during the process's exit.
Spares &spares()
{
    static auto *const kept = new Spares;
    return *kept;
}

std::size_t &lengthOf(void *mapping)
{
    return *static_cast<std::size_t *>(mapping);
}

void unmap(void *mapping)
{
    munmap(mapping, lengthOf(mapping));
}

void giveBack(void *mapping)
{
    const std::size_t length = lengthOf(mapping);
    bytesInUse -= length;
    std::vector<void *> gone;
    {
        Spares &kept = spares();
        const std::lock_guard lock(kept.mutex);
        if (length > kMaxSparePixelBytes) {
            gone.push_back(mapping);
        } else {
            kept.mappings.push_back(mapping);
            kept.bytes += length;
            auto oldest = kept.mappings.begin();
            while (kept.bytes > kMaxSparePixelBytes) {
                kept.bytes -= lengthOf(*oldest);
                gone.push_back(*oldest++);
            }
            kept.mappings.erase(kept.mappings.begin(), oldest);
        }
    }
    for (void *each : gone)
        unmap(each);
}

void *takeSpare(std::size_t length)
{
    Spares &kept = spares();
    const std::lock_guard lock(kept.mutex);
    kept.lastMade = std::chrono::steady_clock::now();
    const auto found = std::find_if(kept.mappings.rbegin(), kept.mappings.rend(),
                                    [length](void *mapping) { return lengthOf(mapping) == length; });
    if (found == kept.mappings.rend())
        return nullptr;
    void *mapping = *found;
    kept.mappings.erase(std::next(found).base());
    kept.bytes -= length;
    return mapping;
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
        || std::size_t(pixels.height()) > (std::numeric_limits<std::size_t>::max() - kHeader - page) / bytesPerLine)
        return {};
    const std::size_t length = (kHeader + bytesPerLine * std::size_t(pixels.height()) + page - 1) / page * page;
    void *mapping = takeSpare(length);
    if (mapping == nullptr) {
        mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Out of mappings: the heap's pixels will do.
        if (mapping == MAP_FAILED)
            return QImage(pixels, format);
        lengthOf(mapping) = length;
    }
    bytesInUse += length;
    return QImage(static_cast<uchar *>(mapping) + kHeader, pixels.width(), pixels.height(), qsizetype(bytesPerLine),
                  format, &giveBack, mapping);
}

void releaseSparePixels()
{
    releaseIdleSparePixels(std::chrono::steady_clock::time_point::max());
}

void releaseIdleSparePixels(std::chrono::steady_clock::time_point now)
{
    std::vector<void *> gone;
    {
        Spares &kept = spares();
        const std::lock_guard lock(kept.mutex);
        if (now - kept.lastMade < kIdleAfter)
            return;
        gone.swap(kept.mappings);
        kept.bytes = 0;
    }
    for (void *each : gone)
        unmap(each);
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
