#pragma once

#include "LanguageModel.h"
#include "foundation/time/Clock.h"

#include <QObject>
#include <QtQmlIntegration>

#include <optional>

namespace nemba {

// The on-device model's state for the settings row that explains what it is
// for: its status word, re-read when the application becomes active and every
// 2 s while the model is getting ready and the row is on screen. Main thread.
class OnDeviceModelStatus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The diagnostics' state of the app's model: Telemetry.onDeviceModel")
    Q_PROPERTY(QString statusText READ statusText NOTIFY availabilityChanged)
    // Why the model cannot be used, where it can say (empty otherwise).
    Q_PROPERTY(QString detail READ detail NOTIFY availabilityChanged)
    // Set by the row while it is on screen; the poll runs only then.
    Q_PROPERTY(bool shown READ isShown WRITE setShown NOTIFY shownChanged)

public:
    static constexpr std::chrono::seconds pollInterval{2};

    OnDeviceModelStatus(const LanguageModel &model, Clock &clock, QObject *parent = nullptr);
    ~OnDeviceModelStatus() override;

    [[nodiscard]] QString statusText() const { return onDeviceModelStatusText(m_availability); }
    [[nodiscard]] QString detail() const { return m_availability.detail; }
    [[nodiscard]] const LanguageModelAvailability &availability() const { return m_availability; }
    [[nodiscard]] bool isShown() const { return m_shown; }
    void setShown(bool shown);
    [[nodiscard]] bool isPolling() const { return m_poll.has_value(); }
    // The application came to the front: the user may have changed the setting.
    void reread();

Q_SIGNALS:
    void availabilityChanged();
    void shownChanged();

private:
    void store(const LanguageModelAvailability &availability);
    void restartPoll();
    void stopPoll();
    [[nodiscard]] bool isGettingReady() const;

    const LanguageModel &m_model;
    Clock &m_clock;
    LanguageModelAvailability m_availability;
    bool m_shown = false;
    std::optional<TimerId> m_poll;
};

} // namespace nemba
