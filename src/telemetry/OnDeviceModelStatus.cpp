#include "OnDeviceModelStatus.h"

#include <QGuiApplication>
#include <QPointer>

namespace nemba {

OnDeviceModelStatus::OnDeviceModelStatus(const LanguageModel &model, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_clock(clock)
    , m_availability(model.availability())
{
    // Not when first shown: only a later return to the front re-reads.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            reread();
    });
}

OnDeviceModelStatus::~OnDeviceModelStatus()
{
    stopPoll();
}

void OnDeviceModelStatus::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    restartPoll();
    Q_EMIT shownChanged();
    // Where the state takes a while to read, the row shows the fresh one once it is in.
    if (shown)
        m_model.refreshAvailability([guarded = QPointer(this)] {
            if (guarded)
                guarded->reread();
        });
}

void OnDeviceModelStatus::reread()
{
    store(m_model.availability());
}

bool OnDeviceModelStatus::isGettingReady() const
{
    return m_availability.unavailableReason == LanguageModelAvailability::UnavailableReason::modelNotReady;
}

void OnDeviceModelStatus::store(const LanguageModelAvailability &availability)
{
    if (availability == m_availability)
        return;
    const bool wasGettingReady = isGettingReady();
    m_availability = availability;
    Q_EMIT availabilityChanged();
    if (wasGettingReady != isGettingReady())
        restartPoll();
}

void OnDeviceModelStatus::restartPoll()
{
    stopPoll();
    if (!m_shown || !isGettingReady())
        return;
    m_poll = m_clock.schedule(m_clock.now() + pollInterval, [this] {
        m_poll.reset();
        const bool wasGettingReady = isGettingReady();
        store(m_model.availability());
        // Still getting ready: store() left the poll alone, so wait again.
        if (wasGettingReady && isGettingReady())
            restartPoll();
    });
}

void OnDeviceModelStatus::stopPoll()
{
    if (m_poll)
        m_clock.cancel(*std::exchange(m_poll, std::nullopt));
}

} // namespace nemba
