#pragma once

#include <QObject>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {

// The size of a message's only image for the width it is offered (none:
// 320): 78 % of it at the image's aspect (4:3 when unknown), at most 1.125
// times as high as that width and never above 400 points.
[[nodiscard]] QSizeF singleImageSize(std::optional<qreal> proposedWidth, std::optional<QSizeF> pixelSize);

// A video card: 78 % of the offered width (none: 320), at most 360, at 16:9.
[[nodiscard]] QSizeF videoCardSize(std::optional<qreal> proposedWidth);

// The symbol of a file's badge by its MIME type as stored (case-sensitive).
[[nodiscard]] QString badgeSymbol(const QString &mimeType);
// The badge's hint: the name's extension in capitals; empty for none.
[[nodiscard]] QString badgeHint(const std::optional<QString> &name);
// A file card's type: the name's extension, else the type's usual one, in capitals; "FILE" for none.
[[nodiscard]] QString typeLabel(const std::optional<QString> &name, const QString &mimeType);

// The sizes and labels the attachment views lay themselves out by, for QML.
class AttachmentLayout : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // A negative width proposes none; an invalid pixel size is unknown.
    [[nodiscard]] Q_INVOKABLE static QSizeF singleImage(qreal proposedWidth, QSizeF pixelSize);
    [[nodiscard]] Q_INVOKABLE static QSizeF videoCard(qreal proposedWidth);
    // Of an item of the transcript's attachment list.
    [[nodiscard]] Q_INVOKABLE static QString badgeSymbolOf(const QVariant &item);
    [[nodiscard]] Q_INVOKABLE static QString badgeHintOf(const QVariant &item);
    [[nodiscard]] Q_INVOKABLE static QString typeLabelOf(const QVariant &item);
};

} // namespace nemba
