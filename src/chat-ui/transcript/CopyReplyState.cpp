/*
 * Puts a reply on the clipboard and lets a clock timer take the copied state back. The clock that
 * holds the timer is remembered, because the session, and with it clock(), can change before the
 * timer fires.
 */
#include "CopyReplyState.h"

#include "ChatTranscriptSession.h"

#include <QClipboard>
#include <QGuiApplication>

namespace nemba {

CopyReplyState::CopyReplyState(QObject *parent)
    : QObject(parent)
{
}

CopyReplyState::~CopyReplyState()
{
    // The timer's callback captures this, so it must not outlive the object.
    if (m_timerClock)
        m_timerClock->cancel(m_reset);
}

Clock &CopyReplyState::clock() const
{
    return m_session ? m_session->clock() : Clock::system();
}

void CopyReplyState::copy(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
    ++m_copies;
    m_copied = true;
    Q_EMIT copiedChanged();
    // Only the newest copy's reset runs.
    if (m_timerClock)
        m_timerClock->cancel(m_reset);
    m_timerClock = &clock();
    m_reset = m_timerClock->schedule(m_timerClock->now() + kResetDelay, [this] {
        m_reset = {};
        m_copied = false;
        Q_EMIT copiedChanged();
    });
}

} // namespace nemba
