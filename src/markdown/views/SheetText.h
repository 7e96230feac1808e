#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// Text helpers for the selection sheet.
class SheetText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit SheetText(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    // The first line's length in UTF-16 units: up to the first line break
    // (U+000A to U+000D, U+0085, U+2028, U+2029), or the whole text.
    Q_INVOKABLE static int firstLineLength(const QString &text);
};

} // namespace nemba
