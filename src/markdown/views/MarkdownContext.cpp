/*
 * Starts with links opening through the desktop services and fades on the system clock, until a
 * setter or inheritEnvironment replaces them. Only a changed configuration or controller sends a
 * signal.
 */
#include "MarkdownContext.h"

#include "foundation/time/Clock.h"

#include <QDesktopServices>

namespace nemba {

MarkdownContext::MarkdownContext(QObject *parent)
    : QObject(parent)
    , m_openUrl([](const QUrl &url) { QDesktopServices::openUrl(url); })
    , m_clock(Clock::system())
{
}

const MarkdownContext &MarkdownContext::fallback()
{
    // Created on first use and never deleted, so views destroyed late at exit can still read it.
    static const MarkdownContext *context = new MarkdownContext;
    return *context;
}

void MarkdownContext::setConfig(const MarkdownRenderConfig &config)
{
    if (config == m_config)
        return;
    m_config = config;
    Q_EMIT configChanged();
}

void MarkdownContext::setController(MarkdownController *controller)
{
    if (controller == m_controller)
        return;
    m_controller = controller;
    Q_EMIT controllerChanged();
}

void MarkdownContext::inheritEnvironment(const MarkdownContext &other)
{
    m_openUrl = other.m_openUrl;
    // Copies only the base clock; each context keeps its own FadeClock.
    m_clock.setBase(other.m_clock.base());
}

} // namespace nemba
