#include "ChatMarkdownState.h"

#include "ChatMarkdownConfig.h"
#include "PixelMemory.h"
#include "foundation/system/HeapSettings.h"

#include <QTimer>

namespace nemba {

ChatMarkdownState::ChatMarkdownState(ChatMarkdownCache *cache, QObject *parent)
    : QObject(parent)
    , m_cache(cache)
{
    if (m_cache)
        connect(m_cache, &ChatMarkdownCache::revisionChanged, this, &ChatMarkdownState::lookUpDocument);
}

ChatMarkdownState::~ChatMarkdownState()
{
    withdrawStreamDocument();
    Q_EMIT aboutToBeDropped();
    // Deleted later, after the views that let go of them just now.
    if (m_streamModel)
        m_streamModel.release()->deleteLater();
    if (m_restyledStreamModel)
        m_restyledStreamModel.release()->deleteLater();
}

void ChatMarkdownState::update(const QString &content, bool isStreaming, const QString &accentName,
                               double interfaceScale, bool reduceMotion)
{
    const AppAccent accent = accentFromRaw(accentName).value_or(appearance::defaultAccent);
    const MarkdownRenderConfig config = ChatMarkdown::renderConfig(accent, isStreaming && !reduceMotion, interfaceScale);
    const bool configChangedNow = config != m_config;
    // Whether the text animates follows the streaming; any other change is a new look.
    MarkdownRenderConfig sameAnimation = config;
    sameAnimation.shouldAnimateText = m_config.shouldAnimateText;
    const bool lookChanged = sameAnimation != m_config;
    m_config = config;

    if (!m_started) {
        m_started = true;
        m_content = content;
        m_isStreaming = isStreaming;
        m_scale = interfaceScale;
        m_hasStreamed = isStreaming;
        m_source = std::make_shared<ChatMarkdownSource>(content);
        if (configChangedNow)
            Q_EMIT configChanged();
        // A part made while its reply streams shows the streamed view from the start.
        if (m_hasStreamed)
            Q_EMIT hasStreamedChanged();
        lookUpDocument();
        return;
    }

    const bool hadStreamed = m_hasStreamed;
    if (content != m_content) {
        m_content = content;
        if (m_source->isFinished()) {
            // A finished text that changes starts over in a new stream.
            replaceSource(!isStreaming);
        } else {
            m_source->update(content);
        }
    }
    if (isStreaming != m_isStreaming) {
        m_isStreaming = isStreaming;
        if (!isStreaming) {
            if (m_hasStreamed) {
                m_source->finish(content);
                // The stream shown parses the finished text anyway: the
                // cache takes that document rather than a parse of its own.
                if (m_cache && m_streamModel && m_streamModel->isActive() && !m_expectedDocument) {
                    m_expectedDocument = m_cache->keyFor(content, config);
                    m_cache->expect(*m_expectedDocument);
                }
                // Once its last fades have ended, what the stream used and
                // freed goes back to the system.
                QTimer::singleShot(kReleaseHeapAfter, this, [] {
                    releaseFreedHeapMemory();
                    releaseIdleSparePixels();
                });
            }
        } else {
            if (!m_hasStreamed || m_source->isFinished())
                replaceSource(false);
            m_hasStreamed = true;
        }
    }
    if (interfaceScale != m_scale) {
        m_scale = interfaceScale;
        m_retainedContent.reset();
        m_retainedDocument.reset();
    }
    if (lookChanged && m_streamModel)
        restyleStream();
    if (configChangedNow)
        Q_EMIT configChanged();
    if (hadStreamed != m_hasStreamed)
        Q_EMIT hasStreamedChanged();
    lookUpDocument();
}

void ChatMarkdownState::replaceSource(bool finished)
{
    withdrawStreamDocument();
    m_source = std::make_shared<ChatMarkdownSource>(m_content);
    if (finished)
        m_source->finish(m_content);
    if (m_restyledStreamModel)
        m_restyledStreamModel.release()->deleteLater();
    if (m_streamModel) {
        // Deleted later: its view may still be bound to it during this change.
        m_streamModel.release()->deleteLater();
        Q_EMIT streamModelChanged();
    }
}

StreamedMarkdownViewModel *ChatMarkdownState::streamModel()
{
    if (!m_hasStreamed)
        return nullptr;
    if (!m_streamModel) {
        m_streamModel = std::make_unique<StreamedMarkdownViewModel>(m_source, m_config, nullptr);
        watchStream();
    }
    return m_streamModel.get();
}

void ChatMarkdownState::watchStream()
{
    StreamedMarkdownViewModel *stream = m_streamModel.get();
    connect(&stream->controller(), &StreamedMarkdownController::finishedWithLastText, this, [this, stream] {
        if (stream != m_streamModel.get() || !m_expectedDocument)
            return;
        // Parsed alike but for the fades, which no parse looks at.
        MarkdownRenderConfig parsedWith = stream->controller().config();
        parsedWith.shouldAnimateText = m_expectedDocument->config.shouldAnimateText;
        if (parsedWith == m_expectedDocument->config && m_source->isFinished()
            && m_source->snapshot() == m_expectedDocument->content) {
            const ChatMarkdownCache::Key key = *std::exchange(m_expectedDocument, std::nullopt);
            if (m_cache)
                m_cache->supply(key, stream->controller().markdownToRender());
        } else {
            withdrawStreamDocument();
        }
    });
    // A stream stopped before the end parses no more.
    connect(stream, &StreamedMarkdownViewModel::activeChanged, this, [this, stream] {
        if (stream == m_streamModel.get() && !stream->isActive())
            withdrawStreamDocument();
    });
}

void ChatMarkdownState::withdrawStreamDocument()
{
    const std::optional<ChatMarkdownCache::Key> expected = std::exchange(m_expectedDocument, std::nullopt);
    if (expected && m_cache)
        m_cache->withdraw(*expected);
}

void ChatMarkdownState::restyleStream()
{
    if (m_restyledStreamModel)
        m_restyledStreamModel.release()->deleteLater();
    m_restyledStreamModel = std::make_unique<StreamedMarkdownViewModel>(m_source, m_config, nullptr);
    connect(m_restyledStreamModel.get(), &StreamedMarkdownViewModel::documentChanged, this,
            &ChatMarkdownState::adoptRestyledStream);
    // It streams until it takes over; from then on the view says whether it streams.
    m_restyledStreamModel->setActive(true);
}

void ChatMarkdownState::adoptRestyledStream()
{
    if (!m_restyledStreamModel || sender() != m_restyledStreamModel.get())
        return;
    disconnect(m_restyledStreamModel.get(), &StreamedMarkdownViewModel::documentChanged, this,
               &ChatMarkdownState::adoptRestyledStream);
    const bool shown = m_streamModel && m_streamModel->isActive();
    withdrawStreamDocument();
    if (m_streamModel)
        m_streamModel.release()->deleteLater();
    m_streamModel = std::move(m_restyledStreamModel);
    watchStream();
    if (!shown)
        m_streamModel->setActive(false);
    Q_EMIT streamModelChanged();
}

void ChatMarkdownState::retain(const RenderableDocument &document)
{
    m_retainedContent = m_content;
    m_retainedDocument = document;
    lookUpDocument();
}

void ChatMarkdownState::releaseDocument()
{
    m_retainedContent.reset();
    m_retainedDocument.reset();
    if (m_document) {
        m_document.reset();
        Q_EMIT documentChanged();
    }
}

bool ChatMarkdownState::releaseStream()
{
    if (!m_hasStreamed || !m_source->isFinished() || m_isStreaming)
        return false;
    // The view shown from the stream goes first, then the stream: deleted
    // later, after that view.
    withdrawStreamDocument();
    std::unique_ptr<StreamedMarkdownViewModel> stream = std::move(m_streamModel);
    std::unique_ptr<StreamedMarkdownViewModel> restyled = std::move(m_restyledStreamModel);
    m_hasStreamed = false;
    Q_EMIT hasStreamedChanged();
    if (stream)
        Q_EMIT streamModelChanged();
    lookUpDocument();
    if (stream)
        stream.release()->deleteLater();
    if (restyled)
        restyled.release()->deleteLater();
    return true;
}

void ChatMarkdownState::lookUpDocument()
{
    if (!m_started || m_hasStreamed)
        return;
    // Shown from the kept document already: nothing to look up.
    if (m_document && m_retainedContent == m_content)
        return;
    std::optional<RenderableDocument> found;
    if (m_retainedContent == m_content) {
        found = m_retainedDocument;
    } else if (m_cache) {
        found = m_cache->document(m_content, m_config);
        if (found) {
            m_retainedContent = m_content;
            m_retainedDocument = found;
        }
    }
    if (found.has_value() == m_document.has_value() && (!found || *found == *m_document))
        return;
    m_document = std::move(found);
    Q_EMIT documentChanged();
}

} // namespace nemba
