/*
 * Derives what the add-device sheet shows from the live gateway, keeping little of its own: the
 * code last drawn, the id approved here and whether that device was connected. Each change of the
 * service runs refresh(), which renews the QR image when the code differs and emits changed() so
 * that the getters are read again. An approved phone comes before a waiting request, and a request
 * before the gateway's state. confirm() records the approved id; once refresh() sees that device
 * connected, the sheet asks to close.
 */
#include "AddDeviceSheetModel.h"

#include "DeviceRow.h"
#include "GatewayService.h"
#include "PairingQRImage.h"

#include "foundation/async/TaskHandle.h"

#include <QClipboard>
#include <QGuiApplication>

namespace nemba {

using State = GatewayServicing::State;

AddDeviceSheetModel::AddDeviceSheetModel(GatewayService &service, QObject *parent)
    : QObject(parent)
    , m_service(&service)
{
    connect(&service, &GatewayServicing::changed, this, &AddDeviceSheetModel::refresh);
    // The signal reports only later changes, so the present state is taken in here.
    refresh();
}

void AddDeviceSheetModel::refresh()
{
    if (!m_service)
        return;
    const QString code = pairingCode();
    // An empty code becomes an absent one. m_shownCode has a further outer level for "never
    // looked", so the first pass enters the branch below even without a code.
    const std::optional<QString> shown = code.isEmpty() ? std::nullopt : std::optional(code);
    // One image per code; none while the gateway shows no code.
    if (!m_shownCode || shown != *m_shownCode) {
        m_shownCode = shown;
        // "Copied" belongs to the old code and must not carry over to a new one.
        m_copied = false;
        m_qrImage = shown ? pairingQRImage(*shown).value_or(QImage()) : QImage();
    }
    Q_EMIT changed();

    const bool connected = approvedDeviceIsConnected();
    // Only a change from not connected to connected closes the sheet; further service changes
    // while the device stays connected end here.
    if (connected == m_wasConnected)
        return;
    m_wasConnected = connected;
    if (connected) {
        Q_EMIT deviceConnected();
        dismiss();
    }
}

// The order matters: a running gateway with a device waiting gives "pending", not "code". A
// service that is gone counts as idle and so reads "starting".
QString AddDeviceSheetModel::mode() const
{
    if (approvedPhone())
        return QStringLiteral("approved");
    if (pendingRequest())
        return QStringLiteral("pending");
    switch (m_service ? m_service->state() : State::idle) {
    case State::running:
        return QStringLiteral("code");
    case State::failed:
        return QStringLiteral("failed");
    case State::idle:
    case State::starting:
        break;
    }
    return QStringLiteral("starting");
}

QVariantList AddDeviceSheetModel::statusRows() const
{
    return m_service ? gatewayStatusRowValues(*m_service) : QVariantList();
}

QString AddDeviceSheetModel::pairingCode() const
{
    if (!m_service || m_service->state() != State::running)
        return {};
    // stateText() is taken as the pairing code only while running; in the failed state the same
    // call gives the failure text that the status rows show.
    return m_service->stateText();
}

void AddDeviceSheetModel::setShowsPairingCode(bool shows)
{
    if (shows == m_showsPairingCode)
        return;
    m_showsPairingCode = shows;
    Q_EMIT changed();
}

// Null until the service lists the approved id among its paired phones, and again if it leaves
// that list. Callers use the pointer at once and do not keep it.
const PairedPhone *AddDeviceSheetModel::approvedPhone() const
{
    if (!m_approvedDevice || !m_service)
        return nullptr;
    for (const PairedPhone &phone : m_service->pairedPhones()) {
        if (phone.id == *m_approvedDevice)
            return &phone;
    }
    return nullptr;
}

std::optional<QByteArray> AddDeviceSheetModel::pendingRequest() const
{
    // Other requests stay hidden while the approved phone is shown. With several waiting, the
    // first is offered, and the next one moves up once it is gone.
    if (approvedPhone() || !m_service || m_service->pendingRequests().isEmpty())
        return std::nullopt;
    return m_service->pendingRequests().constFirst();
}

bool AddDeviceSheetModel::approvedDeviceIsConnected() const
{
    if (!m_approvedDevice || !m_service)
        return false;
    // run() is tested before it is dereferenced, as there may be no current run.
    return m_service->isPaired(*m_approvedDevice) && m_service->run() && m_service->run()->isConnected(*m_approvedDevice);
}

QString AddDeviceSheetModel::confirmTitle() const
{
    if (approvedPhone())
        return QStringLiteral("Connecting\u2026");
    if (pendingRequest())
        return QStringLiteral("Approve");
    return QStringLiteral("Done");
}

QString AddDeviceSheetModel::cardName() const
{
    if (const PairedPhone *phone = approvedPhone())
        return phone->displayName();
    // A request is only returned while the service exists, so dereferencing m_service here needs
    // no further check.
    if (const auto request = pendingRequest())
        return pendingDeviceName(pendingDescriptor(*m_service, *request));
    return {};
}

QString AddDeviceSheetModel::cardSymbol() const
{
    if (const PairedPhone *phone = approvedPhone())
        return deviceSymbol(phone->deviceFamily);
    if (const auto request = pendingRequest()) {
        const auto descriptor = pendingDescriptor(*m_service, *request);
        return deviceSymbol(descriptor ? std::optional(descriptor->family) : std::nullopt);
    }
    return {};
}

QString AddDeviceSheetModel::cardSubtitle() const
{
    if (approvedPhone())
        return QStringLiteral("Connecting\u2026");
    if (pendingRequest())
        return QStringLiteral("Wants to reach this computer's bots");
    return {};
}

void AddDeviceSheetModel::confirm()
{
    if (approvedPhone() || !m_service)
        return;
    const auto request = pendingRequest();
    if (!request) {
        dismiss();
        return;
    }
    (void)startTask([service = m_service, id = *request](CancellationToken) -> QCoro::Task<> {
        // The task holds its own guarded pointer and a copy of the id instead of this model; the
        // service may be gone by the time it runs.
        if (service)
            (void)co_await service->approve(id);
    });
    // Recorded without waiting for the approval to finish. Until the service lists the phone as
    // paired, approvedPhone() stays null and the id alone changes nothing in the sheet.
    m_approvedDevice = *request;
    refresh();
}

void AddDeviceSheetModel::cancel()
{
    const auto request = pendingRequest();
    if (!request)
        return;
    m_service->deny(*request);
    dismiss();
}

void AddDeviceSheetModel::copyPairingCode()
{
    const QString code = pairingCode();
    if (code.isEmpty())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(code);
    // Stays set until refresh() sees a different code.
    m_copied = true;
    Q_EMIT changed();
}

void AddDeviceSheetModel::dismiss()
{
    Q_EMIT dismissRequested();
}

} // namespace nemba
