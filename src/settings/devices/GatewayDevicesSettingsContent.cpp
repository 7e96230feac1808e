/*
 * Rebuilds the pane's rows, waiting devices ahead of paired ones, whenever the gateway service
 * reports a change, and passes approvals, denials and removals back to it. Rows carry ids as hex
 * text, which the action methods decode to bytes again. Removal takes two steps through
 * m_removingDevice, and an add-device attempt runs from addDevice() to closeSheet(), which reports
 * the outcome through a callback. The service is held weakly and may go first, so the methods test
 * it before using it.
 */
#include "GatewayDevicesSettingsContent.h"

#include "DeviceRow.h"
#include "GatewayService.h"

#include "foundation/async/TaskHandle.h"

#include <QTimer>

namespace nemba {

using State = GatewayServicing::State;

// The pending count starts at the service's present number, so requests already waiting are not a
// first arrival: with 2 waiting, refresh() compares 2 with 2 and does not scroll.
GatewayDevicesSettingsContent::GatewayDevicesSettingsContent(GatewayService &service, Callbacks callbacks, QObject *parent)
    : QObject(parent)
    , m_service(&service)
    , m_callbacks(std::move(callbacks))
    , m_rows(new KeyedRowModel({"kind", "nodeID", "title", "subtitle", "symbol", "removeLabel"}, this))
    , m_pendingCount(service.pendingRequests().size())
{
    connect(&service, &GatewayServicing::changed, this, &GatewayDevicesSettingsContent::refresh);
    refresh();
}

GatewayDevicesSettingsContent::~GatewayDevicesSettingsContent() = default;

QVariantList GatewayDevicesSettingsContent::statusRows() const
{
    return m_service ? gatewayStatusRowValues(*m_service) : QVariantList();
}

bool GatewayDevicesSettingsContent::isStarting() const
{
    return m_service && (m_service->state() == State::idle || m_service->state() == State::starting);
}

bool GatewayDevicesSettingsContent::canAddDevice() const
{
    return m_service && m_service->state() == State::running && m_service->pendingRequests().isEmpty();
}

void GatewayDevicesSettingsContent::refresh()
{
    if (!m_service)
        return;
    QList<KeyedRow> rows;
    for (const QByteArray &id : m_service->pendingRequests()) {
        const DeviceRowText text = deviceRowText(PendingDevice{pendingDescriptor(*m_service, id)});
        const QString hex = QString::fromLatin1(id.toHex());
        // The prefix keeps keys apart should one id be in both lists: bytes 0a ff give
        // pending:0aff here and paired:0aff below. The values follow the order of the names given
        // to KeyedRowModel in the constructor.
        rows.append({QStringLiteral("pending:") + hex,
                     {QStringLiteral("pending"), hex, text.title, text.subtitle, text.symbol, QString()}});
    }
    for (const PairedPhone &phone : m_service->pairedPhones()) {
        const DeviceRowText text = deviceRowText(PairedDevice{phone, isDeviceConnected(*m_service, phone.id)});
        const QString hex = QString::fromLatin1(phone.id.toHex());
        rows.append({QStringLiteral("paired:") + hex,
                     {QStringLiteral("paired"), hex, text.title, text.subtitle, text.symbol,
                      QStringLiteral("Remove ") + phone.displayName()}});
    }
    m_rows->setRows(rows);

    const qsizetype pending = m_service->pendingRequests().size();
    // Only a step up from zero scrolls: 0 to 1 does, 1 to 2 does not. The new count is stored
    // before the signals go out, so a handler that leads back here does not see the same arrival
    // twice.
    const bool firstArrived = m_pendingCount == 0 && pending > 0;
    m_pendingCount = pending;
    Q_EMIT changed();
    if (firstArrived)
        Q_EMIT scrollToDevices();
}

void GatewayDevicesSettingsContent::watchPairPhoneRequest(int request)
{
    if (request == m_pairPhoneRequest)
        return;
    // Zero is stored as well, so the values 1, 0, 1 ask twice, while 1, 1 asks once.
    m_pairPhoneRequest = request;
    if (request < 1)
        return;
    QTimer::singleShot(0, this, [this] {
        if (m_callbacks.pairPhoneRequestHandled)
            m_callbacks.pairPhoneRequestHandled();
        Q_EMIT scrollToDevices();
        // A device that already waits takes precedence: the attempt ends at once as not connected
        // and no sheet opens.
        if (m_service && !m_service->pendingRequests().isEmpty()) {
            if (m_callbacks.addDeviceFinished)
                m_callbacks.addDeviceFinished(false);
            return;
        }
        addDevice();
    });
}

void GatewayDevicesSettingsContent::approve(const QString &nodeID)
{
    if (!m_service)
        return;
    (void)startTask([service = m_service, id = QByteArray::fromHex(nodeID.toLatin1())](CancellationToken) -> QCoro::Task<> {
        // Tested again because the service may have gone before the task gets here.
        if (service)
            (void)co_await service->approve(id);
    });
}

void GatewayDevicesSettingsContent::deny(const QString &nodeID)
{
    if (m_service)
        m_service->deny(QByteArray::fromHex(nodeID.toLatin1()));
}

void GatewayDevicesSettingsContent::requestRemoval(const QString &nodeID)
{
    if (!m_service)
        return;
    const QByteArray id = QByteArray::fromHex(nodeID.toLatin1());
    for (const PairedPhone &phone : m_service->pairedPhones()) {
        if (phone.id == id) {
            setRemoving(phone);
            return;
        }
    }
}

void GatewayDevicesSettingsContent::confirmRemoval()
{
    if (!m_removingDevice || !m_service)
        return;
    (void)startTask([service = m_service, id = m_removingDevice->id](CancellationToken) -> QCoro::Task<> {
        if (service)
            co_await service->forget(id);
    });
    // The task holds its own copy of the id, so clearing the device does not change what is
    // forgotten.
    setRemoving(std::nullopt);
}

void GatewayDevicesSettingsContent::cancelRemoval()
{
    setRemoving(std::nullopt);
}

void GatewayDevicesSettingsContent::setRemoving(std::optional<PairedPhone> phone)
{
    if (phone == m_removingDevice)
        return;
    m_removingDevice = std::move(phone);
    Q_EMIT removingChanged();
}

void GatewayDevicesSettingsContent::addDevice()
{
    if (m_sheet || !m_service)
        return;
    m_didConnectAddedDevice = false;
    m_sheet = new AddDeviceSheetModel(*m_service, this);
    connect(m_sheet, &AddDeviceSheetModel::deviceConnected, this, [this] { m_didConnectAddedDevice = true; });
    connect(m_sheet, &AddDeviceSheetModel::dismissRequested, this, &GatewayDevicesSettingsContent::closeSheet);
    Q_EMIT sheetChanged();
}

void GatewayDevicesSettingsContent::closeSheet()
{
    if (!m_sheet)
        return;
    // Clearing m_sheet first makes a nested call return at once, so the outcome is reported once
    // per sheet.
    AddDeviceSheetModel *sheet = std::exchange(m_sheet, nullptr);
    sheet->disconnect(this);
    if (m_service)
        m_service->disconnect(sheet);
    // The sheet's own dismissRequested signal can lead here, so the sheet must outlive this call.
    // Cutting the connections above keeps it from hearing the service, or reaching this pane,
    // while it waits for deletion.
    sheet->deleteLater();
    Q_EMIT sheetChanged();
    if (m_service)
        m_service->newPairingCode();
    const bool connected = std::exchange(m_didConnectAddedDevice, false);
    if (m_callbacks.addDeviceFinished)
        m_callbacks.addDeviceFinished(connected);
}

} // namespace nemba
