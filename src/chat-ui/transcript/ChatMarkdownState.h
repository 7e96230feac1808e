#pragma once

#include "ChatMarkdownCache.h"
#include "ChatMarkdownSource.h"
#include "StreamedMarkdownViewModel.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>

namespace nemba {

// What one Markdown part of a message keeps across its views: the source of a
// streamed reply and its stream's view model, whether it ever streamed, and the
// document it was last shown from. It belongs to the part, not to a delegate,
// so a row scrolled away and back finds it again; the transcript session
// owns it.
class ChatMarkdownState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Kept by the transcript session")

    Q_PROPERTY(bool hasStreamed READ hasStreamed NOTIFY hasStreamedChanged)
    // The streamed view's model; a new one for every new stream.
    Q_PROPERTY(nemba::StreamedMarkdownViewModel *streamModel READ streamModel NOTIFY streamModelChanged)
    // On the prepared path: the retained or cached document, when there is one.
    Q_PROPERTY(bool hasDocument READ hasDocument NOTIFY documentChanged)
    Q_PROPERTY(QVariant document READ documentVariant NOTIFY documentChanged)
    // A RenderConfigValue for the current inputs.
    Q_PROPERTY(QVariant config READ configVariant NOTIFY configChanged)

public:
    // How long after a streamed reply ends its freed memory goes back to the
    // system: its fades and highlights are done by then.
    static constexpr std::chrono::milliseconds kReleaseHeapAfter{3000};

    explicit ChatMarkdownState(ChatMarkdownCache *cache, QObject *parent = nullptr);
    ~ChatMarkdownState() override;

    // The part's inputs; the first call sets them up, later ones react to what changed.
    Q_INVOKABLE void update(const QString &content, bool isStreaming, const QString &accent, double interfaceScale,
                            bool reduceMotion);
    // A document the pending view found for the current text.
    void retain(const RenderableDocument &document);
    // Drops the kept document; it is found again in the cache or parsed when shown.
    void releaseDocument();
    // A finished streamed reply no view shows lets its stream go, with the
    // document the stream parsed: shown again, it is a finished text like
    // any other, from the cache or parsed. False when it still streams.
    bool releaseStream();

    [[nodiscard]] bool hasStreamed() const { return m_hasStreamed; }
    [[nodiscard]] StreamedMarkdownViewModel *streamModel();
    [[nodiscard]] bool hasDocument() const { return m_document.has_value(); }
    [[nodiscard]] const std::optional<RenderableDocument> &document() const { return m_document; }
    [[nodiscard]] bool hasRetainedDocument() const { return m_retainedContent.has_value(); }
    [[nodiscard]] const MarkdownRenderConfig &config() const { return m_config; }
    [[nodiscard]] ChatMarkdownSource *source() const { return m_source.get(); }

Q_SIGNALS:
    // Sent as the session drops the part: its views let go of it before its
    // stream goes, so no view is left bound to a stream that went first.
    void aboutToBeDropped();
    void hasStreamedChanged();
    void streamModelChanged();
    void documentChanged();
    void configChanged();

private:
    [[nodiscard]] QVariant documentVariant() const
    {
        return m_document ? QVariant::fromValue(*m_document) : QVariant();
    }
    [[nodiscard]] QVariant configVariant() const { return QVariant::fromValue(RenderConfigValue{m_config}); }
    void replaceSource(bool finished);
    void lookUpDocument();
    // A new look (accent, scale) for a reply already streamed: its text is
    // parsed again under the new configuration by a second stream model,
    // which takes over once it has a document, so the view never goes blank.
    void restyleStream();
    void adoptRestyledStream();
    // The finished text's document goes from the stream to the cache.
    void watchStream();
    void withdrawStreamDocument();

    QPointer<ChatMarkdownCache> m_cache;
    bool m_started = false;
    QString m_content;
    bool m_isStreaming = false;
    double m_scale = 1;
    MarkdownRenderConfig m_config = MarkdownRenderConfig::defaultValue();
    std::shared_ptr<ChatMarkdownSource> m_source;
    std::unique_ptr<StreamedMarkdownViewModel> m_streamModel;
    std::unique_ptr<StreamedMarkdownViewModel> m_restyledStreamModel;
    bool m_hasStreamed = false;
    // What the cache waits for from the stream: the finished text's document.
    std::optional<ChatMarkdownCache::Key> m_expectedDocument;
    std::optional<RenderableDocument> m_retainedDocument;
    std::optional<QString> m_retainedContent;
    std::optional<RenderableDocument> m_document;
};

} // namespace nemba
