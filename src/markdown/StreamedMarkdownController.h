#pragma once

#include "MarkdownListener.h"
#include "MarkdownRenderConfig.h"
#include "RenderableDocument.h"
#include "StreamedMarkdownSource.h"
#include "foundation/async/TaskHandle.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace nemba {

class StreamingDocumentParser;

// Takes each snapshot of a source while streaming, parses it off the main
// thread and publishes the document on the main thread. One parse at a time,
// one a step of kStreamStep at most; a source that keeps only the newest
// snapshot bounds the work to the latest text. The tail of a growing text is re-parsed alone when that gives the
// same document as a full parse.
class StreamedMarkdownController : public QObject
{
    Q_OBJECT

public:
    StreamedMarkdownController(std::shared_ptr<StreamedMarkdownSource> source, MarkdownRenderConfig config,
                               std::shared_ptr<MarkdownListener> listener, QObject *parent = nullptr);
    ~StreamedMarkdownController() override;

    [[nodiscard]] const RenderableDocument &markdownToRender() const { return m_markdownToRender; }
    [[nodiscard]] const MarkdownRenderConfig &config() const { return m_config; }
    [[nodiscard]] const std::shared_ptr<MarkdownListener> &listener() const { return m_listener; }

    // Starts a new streaming loop, cancelling a running one.
    void startStreaming();
    // Cancels the loop; a parse under way finishes and its result is dropped.
    void stopStreaming();

Q_SIGNALS:
    void markdownToRenderChanged();
    // The source's stream ended and markdownToRender is the parse of its last text.
    void finishedWithLastText();

private:
    static QCoro::Task<> streamingLoop(QPointer<StreamedMarkdownController> weak, CancellationToken token);

    RenderableDocument m_markdownToRender = RenderableDocument::empty();
    const MarkdownRenderConfig m_config;
    const std::shared_ptr<MarkdownListener> m_listener;
    const std::shared_ptr<StreamedMarkdownSource> m_source;
    std::optional<TaskHandle<>> m_task;
};

} // namespace nemba
