#pragma once

#include <QObject>
#include <QQuickTextDocument>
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

    // The space added between the body's lines so they stand at its preferred
    // line height; none (0) when the font is already that tall or has none.
    [[nodiscard]] static double bodyLineSpacing();
    // Gives every paragraph of the document that line spacing. Leaves a
    // document that already has it untouched, so it sends no change.
    Q_INVOKABLE static void applyLineSpacing(QQuickTextDocument *document, double spacing);
};

} // namespace nemba
