/*
 * Runs a fade as a chain of single steps: startFade records the opacity and time it starts from,
 * advance computes the opacity for the present time, and updateFrameRequests asks the context for
 * the next step. A set m_start means that a fade is running. Nothing is applied to the target
 * until componentComplete, so properties may be set in any order before it.
 */
#include "OpacityFade.h"

#include <QQuickWindow>

#include <algorithm>

namespace nemba {

namespace {

// The ease-in-out timing curve of cubic-bezier(0.42, 0, 0.58, 1).
const QEasingCurve &easeInOut()
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

} // namespace

OpacityFade::OpacityFade(QObject *parent)
    : QObject(parent)
{
}

OpacityFade::~OpacityFade()
{
    QObject::disconnect(m_windowConnection);
}

Clock &OpacityFade::clock() const
{
    return (m_context ? *m_context : MarkdownContext::fallback()).clock();
}

void OpacityFade::setTarget(QQuickItem *target)
{
    if (target == m_target)
        return;
    QObject::disconnect(m_windowConnection);
    m_target = target;
    // The chain of steps stops while the target has no window; entering one starts it again.
    if (m_target)
        m_windowConnection = connect(m_target, &QQuickItem::windowChanged, this, &OpacityFade::updateFrameRequests);
    Q_EMIT settingsChanged();
}

void OpacityFade::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    m_context = context;
    Q_EMIT settingsChanged();
}

void OpacityFade::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    // Starting from the present opacity avoids a jump: hiding at 0.6 fades from 0.6 to 0 over the
    // full duration.
    if (m_completed && m_target)
        startFade(m_target->opacity());
    Q_EMIT settingsChanged();
}

void OpacityFade::setFadesWhenMade(bool fades)
{
    if (fades == m_fadesWhenMade)
        return;
    m_fadesWhenMade = fades;
    Q_EMIT settingsChanged();
}

void OpacityFade::setDuration(double seconds)
{
    if (seconds == m_duration)
        return;
    m_duration = seconds;
    Q_EMIT settingsChanged();
}

void OpacityFade::setEased(bool eased)
{
    if (eased == m_eased)
        return;
    m_eased = eased;
    Q_EMIT settingsChanged();
}

void OpacityFade::componentComplete()
{
    m_completed = true;
    const bool streaming = (m_context ? *m_context : MarkdownContext::fallback()).fadesNewViews();
    if (m_shown && m_fadesWhenMade && streaming)
        startFade(0);
    else
        apply(m_shown ? 1 : 0);
}

void OpacityFade::startFade(double from)
{
    // Restarting a running fade leaves `fading` true, so no signal is sent.
    const bool wasFading = isFading();
    m_from = from;
    m_start = clock().now();
    apply(from);
    if (!wasFading)
        Q_EMIT fadingChanged();
    updateFrameRequests();
}

void OpacityFade::apply(double opacity)
{
    if (!m_target)
        return;
    m_target->setOpacity(opacity);
    // An item fading out stays visible until it reaches 0, and one fading in is visible from its
    // first step at 0.
    m_target->setVisible(m_shown || opacity > 0);
}

void OpacityFade::advance()
{
    if (!m_start)
        return;
    const double elapsed = std::chrono::duration<double>(clock().now() - *m_start).count();
    // A duration of 0 finishes at the first step instead of dividing by zero.
    const double progress = m_duration > 0 ? std::clamp(elapsed / m_duration, 0.0, 1.0) : 1.0;
    const double to = m_shown ? 1 : 0;
    // Halfway through a linear fade from 0.6 to 0 this gives 0.3.
    apply(m_from + (to - m_from) * (m_eased ? easeInOut().valueForProgress(progress) : progress));
    if (progress >= 1) {
        // Cleared before the request below, which then asks for no further step.
        m_start.reset();
        Q_EMIT fadingChanged();
    }
    updateFrameRequests();
}

// Each request covers one step, and advance() calls this again while the fade lasts.
void OpacityFade::updateFrameRequests()
{
    // Steps between frames, at the steps of the fades' time: the opacity's
    // change asks for the frame that shows it.
    if (m_start && m_target && m_target->window())
        (m_context ? *m_context : MarkdownContext::fallback()).atNextFadeStep(this, [this] { advance(); });
}

} // namespace nemba
