#pragma once

#include "MarkdownContext.h"
#include "Typesetter.h"

#include <QColor>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSvgRenderer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace nemba {

// One display formula, typeset by the shared typesetter and drawn from its
// SVG. Its size is the formula's, ⌈w⌉ × (⌈h⌉ + 1), whatever the offered
// width: a wide formula is never wrapped or scaled (the block scrolls). The
// font size counts only when the view is made; formula and colour follow.
class MathView : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    // A latex renderable (a RenderableValue): sets the formula.
    Q_PROPERTY(QVariant block READ block WRITE setBlock NOTIFY latexChanged)
    Q_PROPERTY(QString latex READ latex WRITE setLatex NOTIFY latexChanged)
    // The paragraph style's text colour in the context's configuration.
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY colorChanged)
    Q_PROPERTY(bool dark READ isDark WRITE setDark NOTIFY colorChanged)
    Q_PROPERTY(double pointSize READ pointSize WRITE setPointSize NOTIFY pointSizeChanged)
    Q_PROPERTY(bool ready READ isReady NOTIFY readyChanged)

public:
    explicit MathView(QQuickItem *parent = nullptr);

    [[nodiscard]] QVariant block() const { return m_block; }
    void setBlock(const QVariant &block);
    [[nodiscard]] const QString &latex() const { return m_latex; }
    void setLatex(const QString &latex);
    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    [[nodiscard]] bool isDark() const { return m_dark; }
    void setDark(bool dark);
    [[nodiscard]] double pointSize() const { return m_pointSize; }
    void setPointSize(double size);
    [[nodiscard]] bool isReady() const { return m_formula.has_value(); }
    [[nodiscard]] QColor color() const;
    // The font size the formula is drawn at: `pointSize` when made.
    [[nodiscard]] double fontSize() const { return m_fontSize; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void latexChanged();
    void colorChanged();
    void pointSizeChanged();
    void readyChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void componentComplete() override;

private:
    void lookUp();

    QVariant m_block;
    QString m_latex;
    QPointer<MarkdownContext> m_context;
    QMetaObject::Connection m_configConnection;
    bool m_dark = false;
    double m_pointSize = 17;
    double m_fontSize = 17;
    bool m_completed = false;
    std::optional<TypesetFormula> m_formula;
    std::shared_ptr<QSvgRenderer> m_renderer;
    QString m_rendererKey;
};

} // namespace nemba
