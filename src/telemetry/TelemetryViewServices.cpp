/*
 * Backs the QML singleton with one object registered through provide(), which has to happen before
 * the engine first asks create() for it. Opening the feedback window and sending feedback quietly
 * do nothing when their callback or client is absent.
 */
#include "TelemetryViewServices.h"

#include "CrashReportClient.h"
#include "OnDeviceModelStatus.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJSEngine>
#include <QMimeData>
#include <QPointer>

namespace nemba {

namespace {

// A QPointer turns null once the object is destroyed, so current() and create() never see a
// dangling pointer.
QPointer<TelemetryViewServices> &provided()
{
    static QPointer<TelemetryViewServices> services;
    return services;
}

} // namespace

TelemetryViewServices::TelemetryViewServices(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    // Parented to this object, which deletes it; without a model the pointer stays null.
    if (m_services.onDeviceModel)
        m_onDeviceModel = new OnDeviceModelStatus(*m_services.onDeviceModel, Clock::system(), this);
}

void TelemetryViewServices::provide(TelemetryViewServices *services)
{
    provided() = services;
}

TelemetryViewServices *TelemetryViewServices::current()
{
    return provided();
}

TelemetryViewServices *TelemetryViewServices::create(QQmlEngine *, QJSEngine *)
{
    // Without one provided (a view loaded on its own), telemetry is off and nothing is sent.
    if (TelemetryViewServices *services = provided()) {
        // The engine would otherwise take ownership of what create() returns and delete an object
        // that belongs to the application.
        QJSEngine::setObjectOwnership(services, QJSEngine::CppOwnership);
        return services;
    }
    return new TelemetryViewServices(Services{});
}

void TelemetryViewServices::copyInstallID() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // One item of one type: whatever was there before is gone.
    auto *data = new QMimeData;
    data->setText(m_services.installID);
    clipboard->setMimeData(data);
}

void TelemetryViewServices::openFeedback() const
{
    if (m_services.openWindow)
        m_services.openWindow(QStringLiteral("feedback"));
}

void TelemetryViewServices::sendFeedback(TelemetryFeedback feedback) const
{
    if (m_services.client)
        m_services.client->captureFeedback(std::move(feedback));
}

} // namespace nemba
