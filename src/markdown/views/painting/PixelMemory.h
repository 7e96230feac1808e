#pragma once

#include <QImage>
#include <QSize>

#include <chrono>
#include <cstddef>

namespace nemba {

// Premultiplied ARGB pictures whose pixels live in whole pages of address
// space set aside for them rather than in the heap. A streaming reply's views remake their
// pictures a step larger many times a second (each tile, each fading
// paragraph's ink); from the heap, every freed picture left a hole of
// hundreds of kilobytes that the small blocks later cut from it kept
// resident. Freed pixels wait, a few megabytes at most, for the next
// picture of their size, and otherwise go back to the system, on a thread
// of their own, soon after. The pixels of a new picture are undefined (a
// reused one holds its last picture). Safe from any thread.
[[nodiscard]] QImage pixelImage(QSize pixels);

// Gives back the pixels kept for reuse, and returns once every freed
// picture's pixels are back with the system.
void releaseSparePixels();
// The same, unless a picture was made within the last second at `now`:
// while replies stream, their pictures keep using them.
void releaseIdleSparePixels(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Bytes of the pictures made here and alive now, spares aside.
[[nodiscard]] std::size_t pixelBytesInUse();
// Bytes of freed pixels kept for reuse, and the most kept, for tests.
[[nodiscard]] std::size_t sparePixelBytes();
inline constexpr std::size_t kMaxSparePixelBytes = std::size_t(4) << 20;

} // namespace nemba
