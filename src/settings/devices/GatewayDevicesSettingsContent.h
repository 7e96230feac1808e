#pragma once

#include "AddDeviceSheetModel.h"
#include "KeyedRowModel.h"
#include "PairedPhone.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>
#include <optional>

namespace nemba {

class GatewayService;

// The Devices pane: the gateway's problems, "Starting…" while it starts, the
// devices that wait for approval, the paired devices, and "Add Device",
// which opens the add-device sheet. Removing a device asks first. The
// settings window asks it from outside to pair a device.
class GatewayDevicesSettingsContent : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList statusRows READ statusRows NOTIFY changed)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY changed)
    // Waiting devices, then paired ones: {kind, nodeID, title, subtitle, symbol, removeLabel}.
    Q_PROPERTY(nemba::KeyedRowModel *rows READ rows CONSTANT)
    Q_PROPERTY(bool canAddDevice READ canAddDevice NOTIFY changed)
    // The open add-device sheet; null while closed.
    Q_PROPERTY(nemba::AddDeviceSheetModel *sheet READ sheet NOTIFY sheetChanged)
    Q_PROPERTY(bool confirmingRemoval READ confirmingRemoval NOTIFY removingChanged)

public:
    struct Callbacks
    {
        // A pairing request from the settings window was taken up.
        std::function<void()> pairPhoneRequestHandled;
        // An add-device attempt ended: true when a device connected through the sheet.
        std::function<void(bool connected)> addDeviceFinished;
    };

    GatewayDevicesSettingsContent(GatewayService &service, Callbacks callbacks, QObject *parent = nullptr);
    ~GatewayDevicesSettingsContent() override;

    [[nodiscard]] QVariantList statusRows() const;
    [[nodiscard]] bool isStarting() const;
    [[nodiscard]] KeyedRowModel *rows() const { return m_rows; }
    [[nodiscard]] bool canAddDevice() const;
    [[nodiscard]] AddDeviceSheetModel *sheet() const { return m_sheet; }
    [[nodiscard]] bool confirmingRemoval() const { return m_removingDevice.has_value(); }
    [[nodiscard]] const std::optional<PairedPhone> &removingDevice() const { return m_removingDevice; }

    // The settings window's request counter; a change to 1 or more asks, on
    // the next turn, to pair a device.
    void watchPairPhoneRequest(int request);

    // By the hex node id of a row.
    Q_INVOKABLE void approve(const QString &nodeID);
    Q_INVOKABLE void deny(const QString &nodeID);
    Q_INVOKABLE void requestRemoval(const QString &nodeID);
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void cancelRemoval();
    Q_INVOKABLE void addDevice();
    // Closes the sheet, whatever closed it: a new code, then the outcome.
    Q_INVOKABLE void closeSheet();

Q_SIGNALS:
    void changed();
    void sheetChanged();
    void removingChanged();
    // Bring the devices section to the top.
    void scrollToDevices();

private:
    void refresh();
    void setRemoving(std::optional<PairedPhone> phone);

    QPointer<GatewayService> m_service;
    Callbacks m_callbacks;
    KeyedRowModel *m_rows = nullptr;
    AddDeviceSheetModel *m_sheet = nullptr;
    bool m_didConnectAddedDevice = false;
    std::optional<PairedPhone> m_removingDevice;
    qsizetype m_pendingCount = 0;
    int m_pairPhoneRequest = 0;
};

} // namespace nemba
