#pragma once

#include "MarkdownContext.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// The configured look of quotes, lists, rules and tables under one
// document's context, resolved for light or dark.
class BlockStyle : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY changed)
    Q_PROPERTY(bool dark READ isDark WRITE setDark NOTIFY changed)
    Q_PROPERTY(QFont quoteFont READ quoteFont NOTIFY changed)
    Q_PROPERTY(QColor quoteColor READ quoteColor NOTIFY changed)
    // The line height quote text takes; 0 keeps the font's own.
    Q_PROPERTY(double quoteLineHeight READ quoteLineHeight NOTIFY changed)
    Q_PROPERTY(QColor dividerColor READ dividerColor NOTIFY changed)
    Q_PROPERTY(QFont orderedMarkerFont READ orderedMarkerFont NOTIFY changed)
    Q_PROPERTY(QColor orderedMarkerColor READ orderedMarkerColor NOTIFY changed)
    Q_PROPERTY(QColor bulletColor READ bulletColor NOTIFY changed)
    Q_PROPERTY(QColor thematicBreakColor READ thematicBreakColor NOTIFY changed)
    Q_PROPERTY(QColor tableHeaderTextColor READ tableHeaderTextColor NOTIFY changed)
    Q_PROPERTY(QColor tableRegularTextColor READ tableRegularTextColor NOTIFY changed)
    Q_PROPERTY(QColor tableHeaderBackgroundColor READ tableHeaderBackgroundColor NOTIFY changed)
    Q_PROPERTY(QColor tableBorderColor READ tableBorderColor NOTIFY changed)
    Q_PROPERTY(QColor tableActionButtonColor READ tableActionButtonColor NOTIFY changed)
    // The width under which a list or quote stops moving its nested levels
    // in: a reply nested dozens deep keeps its text wide enough to read.
    Q_PROPERTY(double readableWidth READ readableWidth CONSTANT)

public:
    explicit BlockStyle(QObject *parent = nullptr);

    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    [[nodiscard]] bool isDark() const { return m_dark; }
    void setDark(bool dark);

    [[nodiscard]] QFont quoteFont() const;
    [[nodiscard]] QColor quoteColor() const;
    [[nodiscard]] double quoteLineHeight() const;
    [[nodiscard]] QColor dividerColor() const;
    [[nodiscard]] QFont orderedMarkerFont() const;
    [[nodiscard]] QColor orderedMarkerColor() const;
    [[nodiscard]] QColor bulletColor() const;
    [[nodiscard]] QColor thematicBreakColor() const;
    [[nodiscard]] QColor tableHeaderTextColor() const;
    [[nodiscard]] QColor tableRegularTextColor() const;
    [[nodiscard]] QColor tableHeaderBackgroundColor() const;
    [[nodiscard]] QColor tableBorderColor() const;
    [[nodiscard]] QColor tableActionButtonColor() const;
    static constexpr double kReadableWidth = 240;
    [[nodiscard]] static double readableWidth() { return kReadableWidth; }

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] const MarkdownRenderConfig &config() const;
    [[nodiscard]] QColor resolved(const Color &color) const;

    QPointer<MarkdownContext> m_context;
    QMetaObject::Connection m_configConnection;
    bool m_dark = false;
};

// A text style's face with its letter spacing, as a QFont.
[[nodiscard]] QFont styledFont(const TextFonts &fonts, bool bold, bool italic);

// Half the line height of `font`, rounded up to a whole pixel first: where a
// list marker meets the first line of a text in that font.
[[nodiscard]] double firstLineCenter(const QFont &font);

} // namespace nemba
