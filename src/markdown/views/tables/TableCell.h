#pragma once

#include "BlockStyle.h"
#include "MarkdownContext.h"

#include <QFont>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace nemba {

class FadeInText;
class ParagraphView;

// One cell of a table: a heading or a body cell, 12 pixels of padding around
// its text. The table draws the heading row's background and the grid the
// lines between cells, once each rather than per cell. Made in C++, with its
// text view as a child of its own: a streaming table makes a row of these
// every few frames, and a cell declared in QML cost a dozen script objects
// to make and for the collector to walk, for as long as the table lived.
class TableCell : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(int index READ index WRITE setIndex NOTIFY indexChanged REQUIRED)
    // "heading", "text" or "attachment".
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY kindChanged REQUIRED)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged REQUIRED)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged REQUIRED)
    Q_PROPERTY(QVariant contents READ contents WRITE setContents NOTIFY contentsChanged REQUIRED)
    Q_PROPERTY(QString positionText READ positionText WRITE setPositionText NOTIFY positionTextChanged REQUIRED)
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(nemba::BlockStyle *blockStyle READ blockStyle WRITE setBlockStyle NOTIFY blockStyleChanged)
    Q_PROPERTY(bool heading READ isHeading NOTIFY kindChanged)
    // The width the cell's text takes unwrapped, with the padding: the grid's measure.
    Q_PROPERTY(double idealWidth READ idealWidth NOTIFY idealWidthChanged)

public:
    static constexpr double kPadding = 12;

    explicit TableCell(QQuickItem *parent = nullptr);

    [[nodiscard]] int index() const { return m_index; }
    void setIndex(int index);
    [[nodiscard]] QString kind() const { return m_kind; }
    void setKind(const QString &kind);
    [[nodiscard]] QString text() const { return m_text; }
    void setText(const QString &text);
    [[nodiscard]] QFont font() const { return m_font; }
    void setFont(const QFont &font);
    [[nodiscard]] QVariant contents() const { return m_contents; }
    void setContents(const QVariant &contents);
    [[nodiscard]] QString positionText() const { return m_positionText; }
    void setPositionText(const QString &text);
    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    [[nodiscard]] BlockStyle *blockStyle() const { return m_blockStyle; }
    void setBlockStyle(BlockStyle *style);

    [[nodiscard]] bool isHeading() const { return m_kind == QLatin1String("heading"); }
    [[nodiscard]] bool isAttachment() const { return m_kind == QLatin1String("attachment"); }
    [[nodiscard]] double idealWidth() const { return m_idealWidth; }

Q_SIGNALS:
    void indexChanged();
    void kindChanged();
    void textChanged();
    void fontChanged();
    void contentsChanged();
    void positionTextChanged();
    void contextChanged();
    void blockStyleChanged();
    void idealWidthChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    // Hand the cell's values to its views, once the cell is complete.
    void showContents();
    void showStyle();
    void showAccessibility();
    void makeParagraph();
    void place();
    void measure();

    int m_index = -1;
    QString m_kind;
    QString m_text;
    QFont m_font;
    QVariant m_contents;
    QString m_positionText;
    QPointer<MarkdownContext> m_context;
    QPointer<BlockStyle> m_blockStyle;
    QMetaObject::Connection m_contextConnection;
    QMetaObject::Connection m_styleConnection;
    double m_idealWidth = 0;
    FadeInText *m_plain = nullptr;
    // Only cells holding attachments (citations, formulas) pay for a paragraph view.
    ParagraphView *m_paragraph = nullptr;
    // The views' Accessible attached objects, once made.
    QPointer<QObject> m_plainAccessible;
    QPointer<QObject> m_paragraphAccessible;
};

} // namespace nemba
