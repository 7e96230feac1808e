#pragma once

#include "ImageConfig.h"
#include "RenderableDocument.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <optional>

namespace nemba {

// A host's view of one rendered document: which document is on screen and
// what the user did with it. Calls arrive off the main thread; a listener
// that touches shared state synchronises it itself.
class MarkdownListener
{
public:
    virtual ~MarkdownListener() = default;

    virtual QCoro::Task<> documentDidUpdate(RenderableDocument document) = 0;
    virtual QCoro::Task<> didCopyTable(QString rawMarkdown) = 0;
    virtual QCoro::Task<> didDownloadTable(QString rawMarkdown) = 0;
    virtual QCoro::Task<> didShowContextMenuItem(QString id, QString selectedText) = 0;
    virtual QCoro::Task<> didSelectContextMenuItem(QString id, QString selectedText) = 0;
    virtual QCoro::Task<> didTapImage(MarkdownImage image) = 0;
    // Where a resource the application does not ship lives, if the host knows.
    virtual std::optional<QUrl> urlForResource(const QString &fileName, const QString &ext) = 0;
};

} // namespace nemba
