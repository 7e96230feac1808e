#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace nemba {

class CrashReportClient;
class LanguageModel;
class OnDeviceModelStatus;
struct TelemetryFeedback;

// What the diagnostics section and the feedback window reach of telemetry
// (QML singleton "Telemetry"): whether it runs, the install ID, the version,
// the on-device model's state, the copy and open actions, and the client
// feedback goes to.
class TelemetryViewServices : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Telemetry)
    QML_SINGLETON
    // False in a test host: no "Send Feedback…" anywhere.
    Q_PROPERTY(bool isEnabled READ isEnabled CONSTANT)
    // True only where telemetry runs and the build names a collector: feedback
    // is never offered where it would be thrown away.
    Q_PROPERTY(bool canSendFeedback READ canSendFeedback CONSTANT)
    Q_PROPERTY(QString installID READ installID CONSTANT)
    Q_PROPERTY(QString displayVersion READ displayVersion CONSTANT)
    // Null without a model.
    Q_PROPERTY(nemba::OnDeviceModelStatus *onDeviceModel READ onDeviceModel CONSTANT)

public:
    struct Services
    {
        QString installID;
        bool enabled = false;
        QString displayVersion;
        // Opens or raises the window of an id.
        std::function<void(const QString &id)> openWindow;
        // Where feedback goes; none drops it.
        CrashReportClient *client = nullptr;
        // Whether the client's reports reach a collector (the build names one).
        bool reachesCollector = false;
        // The app's on-device model, which must outlive the services; none shows no state.
        const LanguageModel *onDeviceModel = nullptr;
    };

    explicit TelemetryViewServices(Services services, QObject *parent = nullptr);

    static void provide(TelemetryViewServices *services);
    [[nodiscard]] static TelemetryViewServices *current();
    static TelemetryViewServices *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    [[nodiscard]] bool isEnabled() const { return m_services.enabled; }
    [[nodiscard]] bool canSendFeedback() const
    {
        return m_services.enabled && m_services.client && m_services.reachesCollector;
    }
    [[nodiscard]] QString installID() const { return m_services.installID; }
    [[nodiscard]] QString displayVersion() const { return m_services.displayVersion; }
    [[nodiscard]] OnDeviceModelStatus *onDeviceModel() const { return m_onDeviceModel; }

    // Leaves the install ID, as plain text, alone on the clipboard.
    Q_INVOKABLE void copyInstallID() const;
    // Opens the "feedback" window, or brings it forward.
    Q_INVOKABLE void openFeedback() const;

    void sendFeedback(TelemetryFeedback feedback) const;

private:
    Services m_services;
    OnDeviceModelStatus *m_onDeviceModel = nullptr;
};

} // namespace nemba
