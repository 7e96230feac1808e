#pragma once

#include "ImageConfig.h"
#include "MarkdownListener.h"
#include "RenderableDocument.h"
#include "foundation/async/Channel.h"
#include "foundation/async/TaskHandle.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace nemba {

// The object all views of one rendered document share: tells the host's
// listener which document is on screen, turns user actions into listener
// calls, carries the text-selection request and finds resource files.
// Without a listener every listener-bound operation does nothing.
class MarkdownController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isTextSelectionRequested READ isTextSelectionRequested WRITE setTextSelectionRequested NOTIFY
                   textSelectionRequestedChanged)

public:
    explicit MarkdownController(std::shared_ptr<MarkdownListener> listener, QObject *parent = nullptr);
    ~MarkdownController() override;

    [[nodiscard]] const std::shared_ptr<MarkdownListener> &listener() const { return m_listener; }

    // Reports `document` now and every document later yielded to
    // continuation(); a listener still busy receives only the newest.
    void startListening(const RenderableDocument &document);
    void stopListening();
    // Where the document view yields newer documents; none while idle.
    [[nodiscard]] const std::optional<Channel<RenderableDocument>> &continuation() const { return m_continuation; }
    [[nodiscard]] bool isListening() const { return m_listenerTask.has_value(); }

    [[nodiscard]] bool isTextSelectionRequested() const { return m_textSelectionRequested; }
    // Every assignment notifies, also of the same value.
    void setTextSelectionRequested(bool requested);

    QCoro::Task<> copyTable(QString rawMarkdown);
    QCoro::Task<> downloadTable(QString rawMarkdown);
    QCoro::Task<> contextMenuItemShown(QString id, QString selectedText);
    QCoro::Task<> contextMenuItemSelected(QString id, QString selectedText);
    QCoro::Task<> imageTapped(MarkdownImage image);

    // A resource's bytes: first from the application's own resources, then
    // from where the controller's listener says; none when unreadable.
    [[nodiscard]] static QCoro::Task<std::optional<QByteArray>> resourceFileData(QString fileName, QString ext,
                                                                                 QPointer<MarkdownController> controller);

Q_SIGNALS:
    void textSelectionRequestedChanged();

private:
    const std::shared_ptr<MarkdownListener> m_listener;
    std::optional<Channel<RenderableDocument>> m_continuation;
    std::optional<TaskHandle<>> m_listenerTask;
    bool m_textSelectionRequested = false;
};

// The image an image block shows: remote and asset sources as they are, a
// bundled resource's bytes through the controller; none without a source.
[[nodiscard]] QCoro::Task<std::optional<MarkdownImage>> markdownImage(ImageData data,
                                                                      QPointer<MarkdownController> controller);

} // namespace nemba
