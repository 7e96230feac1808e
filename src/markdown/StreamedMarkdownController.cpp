#include "StreamedMarkdownController.h"

#include "BackgroundWork.h"
#include "StreamSteps.h"
#include "StreamingDocumentParser.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"

#include <QPointer>

namespace nemba {

StreamedMarkdownController::StreamedMarkdownController(std::shared_ptr<StreamedMarkdownSource> source,
                                                       MarkdownRenderConfig config,
                                                       std::shared_ptr<MarkdownListener> listener, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_listener(std::move(listener))
    , m_source(std::move(source))
{
}

StreamedMarkdownController::~StreamedMarkdownController()
{
    stopStreaming();
}

void StreamedMarkdownController::startStreaming()
{
    if (m_task)
        m_task->cancel();
    m_task = startTask([weak = QPointer(this)](CancellationToken token) { return streamingLoop(weak, token); });
}

void StreamedMarkdownController::stopStreaming()
{
    if (m_task)
        m_task->cancel();
    m_task.reset();
}

QCoro::Task<> StreamedMarkdownController::streamingLoop(QPointer<StreamedMarkdownController> weak,
                                                        CancellationToken token)
{
    if (!weak)
        co_return;
    Channel<QString> stream = weak->m_source->textStream();
    // The parser's state travels with the loop, so a parse still running
    // when the controller goes away keeps what it works on.
    auto parser = std::make_shared<StreamingDocumentParser>(weak->m_config);
    std::optional<Instant> lastStarted;
    qsizetype lastLength = 0;
    bool ended = false;
    try {
        for (;;) {
            std::optional<QString> text = co_await stream.next(token);
            ended = !text && !token.isCancelled();
            if (!text || token.isCancelled())
                break;
            // A slow stream waits for more of its text, and takes the newest.
            if (lastStarted) {
                const Instant due = nextParseAt(*lastStarted, lastLength, text->size(), stream.isFinished());
                if (Clock::system().now() < due) {
                    co_await sleepUntil(Clock::system(), due, token);
                    if (std::optional<QString> newer = stream.tryNext())
                        text = std::move(newer);
                }
            }
            if (token.isCancelled() || !weak)
                break;
            const Instant started = Clock::system().now();
            lastStarted = started;
            lastLength = text->size();
            // Named, not a temporary inside co_await: GCC 12 mishandles the latter.
            auto work = [parser, snapshot = std::move(*text)] { return parser->parse(snapshot); };
            auto parsing = runInBackground<RenderableDocument>(std::move(work));
            RenderableDocument document = co_await std::move(parsing);
            if (token.isCancelled() || !weak)
                break;
            weak->m_markdownToRender = std::move(document);
            Q_EMIT weak->markdownToRenderChanged();
            // The view shows one snapshot a step: text that comes meanwhile
            // waits, and only the newest of it is parsed.
            co_await sleepUntil(Clock::system(), started + kStreamStep, token);
        }
    } catch (const CancellationError &) {
    }
    stream.finish();
    if (ended && lastStarted && weak)
        Q_EMIT weak->finishedWithLastText();
}

} // namespace nemba
