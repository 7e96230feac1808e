/*
 * Passes the controller's changes on as document changes and starts or stops its streaming as the
 * view becomes active or inactive.
 */
#include "StreamedMarkdownViewModel.h"

namespace nemba {

// The config is copied into m_config before it is moved into the controller; this relies on
// m_config being declared first.
StreamedMarkdownViewModel::StreamedMarkdownViewModel(std::shared_ptr<StreamedMarkdownSource> source,
                                                     MarkdownRenderConfig config,
                                                     std::shared_ptr<MarkdownListener> listener, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_controller(std::move(source), std::move(config), std::move(listener))
{
    connect(&m_controller, &StreamedMarkdownController::markdownToRenderChanged, this,
            &StreamedMarkdownViewModel::documentChanged);
}

void StreamedMarkdownViewModel::setActive(bool active)
{
    if (active == m_active)
        return;
    // Set before streaming starts, so handlers that run during the start already read the new
    // state.
    m_active = active;
    if (active)
        m_controller.startStreaming();
    else
        m_controller.stopStreaming();
    Q_EMIT activeChanged();
}

} // namespace nemba
