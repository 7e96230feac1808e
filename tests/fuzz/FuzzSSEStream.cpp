// The server-sent-event reader of the Responses streams: any bytes, in any
// chunks, give the same frames as in one piece, or an overflow error.

#include "FuzzInput.h"

#include "services/SSEStreamReader.h"

#include <cstdlib>

using namespace nemba;

namespace {

// Small, so that the fuzzer reaches the overflow paths too.
constexpr qsizetype fuzzSSELimit = 2048;

struct FuzzSSERead
{
    QList<SSEFrames::Frame> frames;
    bool overflowed = false;
};

FuzzSSERead fuzzSSERead(const QList<QByteArrayView> &chunks, SSEStreamReader::LastLine lastLine)
{
    FuzzSSERead read;
    SSEStreamReader reader(fuzzSSELimit);
    try {
        for (const QByteArrayView chunk : chunks)
            read.frames += reader.feed(chunk);
        read.frames += reader.finish(lastLine);
    } catch (const SSEStreamOverflowError &) {
        read.overflowed = true;
    }
    return read;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::FuzzChunks input(fuzz::inputBytes(data, size));
    const auto lastLine = (size > 0 && (data[0] & 1)) ? SSEStreamReader::LastLine::keepCarriageReturn
                                                       : SSEStreamReader::LastLine::dropCarriageReturn;
    const FuzzSSERead chunked = fuzzSSERead(input.chunks, lastLine);
    const FuzzSSERead whole = fuzzSSERead({input.stream}, lastLine);
    // An overflow may come at a different frame, but it comes either way.
    if (chunked.overflowed != whole.overflowed || (!whole.overflowed && chunked.frames != whole.frames))
        std::abort();
    return 0;
}
