/*
 * Qt's messages pass through scrubbingHandler(), which scrubs the text and hands it to the handler
 * that was installed before.
 */
#include "ScrubbingMessageHandler.h"

#include "foundation/system/Log.h"

#include <QtGlobal>

#include <atomic>
#include <mutex>

namespace nemba {

namespace {

std::atomic<QtMessageHandler> s_next{nullptr};

void scrubbingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (const QtMessageHandler next = s_next.load())
        next(type, context, LogScrubber::scrub(message));
}

} // namespace

void installScrubbingMessageHandler()
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const QtMessageHandler previous = qInstallMessageHandler(&scrubbingHandler);
    // On a repeated install the previous handler is this one; storing it would make it call itself
    // without end.
    if (previous != &scrubbingHandler)
        s_next.store(previous);
}

} // namespace nemba
