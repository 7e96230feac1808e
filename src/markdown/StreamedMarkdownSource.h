#pragma once

#include "foundation/async/Channel.h"

#include <QString>

namespace nemba {

// Where a growing reply's text comes from: every element of a stream is the
// whole text so far, not a delta. What the stream buffers decides which
// snapshots a reader sees.
class StreamedMarkdownSource
{
public:
    virtual ~StreamedMarkdownSource() = default;
    // A new stream, read once each time streaming starts. Its reader finishes
    // it when it stops reading.
    [[nodiscard]] virtual Channel<QString> textStream() = 0;
};

} // namespace nemba
