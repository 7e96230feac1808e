#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <optional>

namespace nemba {

class GatewayService;
struct PairedPhone;

// The add-device sheet: the gateway's pairing code as a QR image and as text
// while nobody asks to pair; the waiting device with "Approve" and "Deny";
// after an approval, that device until its first admitted connection, which
// closes the sheet. Fresh state each time the pane opens it.
class AddDeviceSheetModel : public QObject
{
    Q_OBJECT
    // "approved", "pending", "code", "failed" or "starting".
    Q_PROPERTY(QString mode READ mode NOTIFY changed)
    Q_PROPERTY(QVariantList statusRows READ statusRows NOTIFY changed)
    Q_PROPERTY(QString pairingCode READ pairingCode NOTIFY changed)
    Q_PROPERTY(QImage qrImage READ qrImage NOTIFY changed)
    Q_PROPERTY(bool hasQRImage READ hasQRImage NOTIFY changed)
    Q_PROPERTY(bool copied READ copied NOTIFY changed)
    Q_PROPERTY(bool showsPairingCode READ showsPairingCode WRITE setShowsPairingCode NOTIFY changed)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY changed)
    Q_PROPERTY(bool isConfirmEnabled READ isConfirmEnabled NOTIFY changed)
    Q_PROPERTY(bool showsCancel READ showsCancel NOTIFY changed)
    // The device card of the approved or the waiting device.
    Q_PROPERTY(QString cardName READ cardName NOTIFY changed)
    Q_PROPERTY(QString cardSymbol READ cardSymbol NOTIFY changed)
    Q_PROPERTY(QString cardSubtitle READ cardSubtitle NOTIFY changed)
    Q_PROPERTY(bool cardSpins READ cardSpins NOTIFY changed)

public:
    explicit AddDeviceSheetModel(GatewayService &service, QObject *parent = nullptr);

    [[nodiscard]] QString mode() const;
    [[nodiscard]] QVariantList statusRows() const;
    // Empty unless the gateway runs.
    [[nodiscard]] QString pairingCode() const;
    [[nodiscard]] const QImage &qrImage() const { return m_qrImage; }
    [[nodiscard]] bool hasQRImage() const { return !m_qrImage.isNull(); }
    [[nodiscard]] bool copied() const { return m_copied; }
    [[nodiscard]] bool showsPairingCode() const { return m_showsPairingCode; }
    void setShowsPairingCode(bool shows);
    [[nodiscard]] QString confirmTitle() const;
    [[nodiscard]] bool isConfirmEnabled() const { return !approvedPhone(); }
    [[nodiscard]] bool showsCancel() const { return pendingRequest().has_value(); }
    [[nodiscard]] QString cardName() const;
    [[nodiscard]] QString cardSymbol() const;
    [[nodiscard]] QString cardSubtitle() const;
    [[nodiscard]] bool cardSpins() const { return approvedPhone() != nullptr; }

    // Approves the waiting device, or closes the sheet when none waits.
    Q_INVOKABLE void confirm();
    // Denies the waiting device and closes the sheet.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void copyPairingCode();
    // Escape or any other way of closing.
    Q_INVOKABLE void dismiss();

Q_SIGNALS:
    void changed();
    // The device approved here has connected.
    void deviceConnected();
    void dismissRequested();

private:
    void refresh();
    [[nodiscard]] const PairedPhone *approvedPhone() const;
    [[nodiscard]] std::optional<QByteArray> pendingRequest() const;
    [[nodiscard]] bool approvedDeviceIsConnected() const;

    QPointer<GatewayService> m_service;
    // Absent before the first look at the gateway.
    std::optional<std::optional<QString>> m_shownCode;
    QImage m_qrImage;
    bool m_copied = false;
    bool m_showsPairingCode = false;
    std::optional<QByteArray> m_approvedDevice;
    bool m_wasConnected = false;
};

} // namespace nemba
