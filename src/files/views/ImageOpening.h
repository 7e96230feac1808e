#pragma once

#include "AttachmentEnvironment.h"
#include "FileReference.h"

#include <QObject>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace nemba {

class Clock;

// The on-disk path of the full image, fetching it first when only its preview
// is there. The caller's indicator (`setOpening`) turns on 0.12 s into a fetch
// that still runs and then stays at least 0.24 s, so fast opens never flash
// it. None when nothing of the image is on disk yet or the fetch fails.
QCoro::Task<std::optional<QString>> openableImagePath(FileReference reference, std::function<void(bool)> setOpening,
                                                      AttachmentEnvironment::LoadFile load, Clock &clock);

inline constexpr std::chrono::milliseconds openingIndicatorDelay{120};
inline constexpr std::chrono::milliseconds openingIndicatorMinimum{240};

// What an image card does and says: whether a click does anything, the
// accessible name and role, the retry after a failure and the opening of the
// full file, which ends in `selected`. Re-evaluated with the repository.
class ImageCardState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QVariant attachment READ attachment WRITE setAttachment NOTIFY attachmentChanged)
    Q_PROPERTY(bool respondsToTap READ respondsToTap WRITE setRespondsToTap NOTIFY attachmentChanged)
    Q_PROPERTY(bool isOpening READ isOpening NOTIFY isOpeningChanged)
    Q_PROPERTY(bool clickable READ clickable NOTIFY stateChanged)
    Q_PROPERTY(bool broken READ broken NOTIFY stateChanged)
    Q_PROPERTY(bool isButton READ isButton NOTIFY stateChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY stateChanged)

public:
    explicit ImageCardState(QObject *parent = nullptr);

    [[nodiscard]] QVariant attachment() const { return m_attachment; }
    void setAttachment(const QVariant &attachment);
    [[nodiscard]] bool respondsToTap() const { return m_respondsToTap; }
    void setRespondsToTap(bool responds);
    [[nodiscard]] bool isOpening() const { return m_isOpening; }
    [[nodiscard]] bool clickable() const;
    [[nodiscard]] bool broken() const;
    [[nodiscard]] bool isButton() const;
    [[nodiscard]] QString accessibleName() const;

    // A click or the accessible default action: retry a broken image, else open it.
    Q_INVOKABLE void activate();

Q_SIGNALS:
    void attachmentChanged();
    void isOpeningChanged();
    void stateChanged();
    // The full file to show, on disk.
    void selected(const QUrl &url);

private:
    void setOpening(bool opening);

    AttachmentEnvironment &m_environment;
    QVariant m_attachment;
    std::optional<FileReference> m_reference;
    bool m_respondsToTap = true;
    bool m_isOpening = false;
};

} // namespace nemba
