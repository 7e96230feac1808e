#pragma once

#include "FileReference.h"
#include "foundation/async/TaskHandle.h"

#include <QList>
#include <QStringList>
#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace nemba {

class AttachmentEnvironment;

// The opening side of a message's attachment gallery. A click on a video or
// file opens it (or, after a failure, loads it again); an image card hands
// over its file. Before the preview shows, the message's images get up to
// 0.5 s to arrive in full, so that paging through them shows originals; then
// `previewRequested` gives the files on disk in message order, their names
// as the message gives them (the files on disk are named by the cache) and
// the one to show. A new opening replaces a waiting one.
class AttachmentGalleryState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The items the gallery shows, and all of the message's (empty: the same).
    Q_PROPERTY(QVariantList attachments READ attachments WRITE setAttachments NOTIFY attachmentsChanged)
    Q_PROPERTY(QVariantList messageAttachments READ messageAttachments WRITE setMessageAttachments NOTIFY
                   attachmentsChanged)
    Q_PROPERTY(QUrl pendingOpen READ pendingOpen NOTIFY pendingOpenChanged)

public:
    static constexpr std::chrono::milliseconds galleryWait{500};
    static constexpr std::chrono::milliseconds galleryPoll{50};

    explicit AttachmentGalleryState(QObject *parent = nullptr);
    ~AttachmentGalleryState() override;

    [[nodiscard]] QVariantList attachments() const { return m_attachments; }
    void setAttachments(const QVariantList &attachments);
    [[nodiscard]] QVariantList messageAttachments() const { return m_messageAttachments; }
    void setMessageAttachments(const QVariantList &attachments);
    [[nodiscard]] QUrl pendingOpen() const { return m_pendingOpen; }

    // Whether a video's or file's card takes clicks: broken ones retry, loaded ones open.
    [[nodiscard]] Q_INVOKABLE bool isOpenable(const QVariant &item) const;
    // A video's or file's card was clicked.
    Q_INVOKABLE void open(const QVariant &item);
    // An image card opened `url`.
    Q_INVOKABLE void select(const QUrl &url);

    // The files of the message on disk, originals before previews, in message
    // order, with the names to show for them (the attachment's own name).
    struct GalleryItems
    {
        QList<QUrl> urls;
        QStringList names;
    };
    [[nodiscard]] GalleryItems galleryItems() const;

Q_SIGNALS:
    void attachmentsChanged();
    void pendingOpenChanged();
    void previewRequested(const QList<QUrl> &urls, const QStringList &names, const QUrl &current);

private:
    [[nodiscard]] QList<FileReference> messageFiles() const;
    void setPendingOpen(const QUrl &url);
    QCoro::Task<> runOpening(QUrl url, CancellationToken token);

    AttachmentEnvironment &m_environment;
    QVariantList m_attachments;
    QVariantList m_messageAttachments;
    QUrl m_pendingOpen;
    std::optional<TaskHandle<>> m_opening;
};

} // namespace nemba
