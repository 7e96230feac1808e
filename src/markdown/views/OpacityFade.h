#pragma once

#include "MarkdownContext.h"
#include "foundation/time/Clock.h"

#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {

// Fades an item's opacity on the context's clock: in when the item is made
// while text streams in (the context animates text), as new paragraphs do,
// and in or out whenever `shown` changes. A hidden item ends invisible.
// It steps at the steps of the fades' time, only while a fade runs.
class OpacityFade : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY settingsChanged)
    Q_PROPERTY(nemba::MarkdownContext *context READ context WRITE setContext NOTIFY settingsChanged)
    Q_PROPERTY(bool shown READ isShown WRITE setShown NOTIFY settingsChanged)
    // False: the item shows at once when it is made.
    Q_PROPERTY(bool fadesWhenMade READ fadesWhenMade WRITE setFadesWhenMade NOTIFY settingsChanged)
    // Seconds one fade lasts.
    Q_PROPERTY(double duration READ duration WRITE setDuration NOTIFY settingsChanged)
    // Ease in and out rather than linearly.
    Q_PROPERTY(bool eased READ isEased WRITE setEased NOTIFY settingsChanged)
    Q_PROPERTY(bool fading READ isFading NOTIFY fadingChanged)

public:
    explicit OpacityFade(QObject *parent = nullptr);
    ~OpacityFade() override;

    [[nodiscard]] QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    [[nodiscard]] MarkdownContext *context() const { return m_context; }
    void setContext(MarkdownContext *context);
    [[nodiscard]] bool isShown() const { return m_shown; }
    void setShown(bool shown);
    [[nodiscard]] bool fadesWhenMade() const { return m_fadesWhenMade; }
    void setFadesWhenMade(bool fades);
    [[nodiscard]] double duration() const { return m_duration; }
    void setDuration(double seconds);
    [[nodiscard]] bool isEased() const { return m_eased; }
    void setEased(bool eased);
    [[nodiscard]] bool isFading() const { return m_start.has_value(); }

    // Steps the running fade to the clock's now.
    Q_INVOKABLE void advance();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void settingsChanged();
    void fadingChanged();

private:
    [[nodiscard]] Clock &clock() const;
    void startFade(double from);
    void apply(double opacity);
    void updateFrameRequests();

    QPointer<QQuickItem> m_target;
    QPointer<MarkdownContext> m_context;
    bool m_shown = true;
    bool m_fadesWhenMade = true;
    double m_duration = 0.5;
    bool m_eased = false;
    bool m_completed = false;
    double m_from = 0;
    std::optional<Instant> m_start;
    QMetaObject::Connection m_windowConnection;
};

} // namespace nemba
