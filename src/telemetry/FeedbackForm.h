#pragma once

#include "BackendFile.h"
#include "TelemetryRecords.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {

// The feedback window's state: the message, the contact address and at most
// one image, sent as one feedback record. Main thread; the image is read and
// checked off it.
class FeedbackForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY formChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(bool hasScreenshot READ hasScreenshot NOTIFY formChanged)
    // The message holds more than whitespace.
    Q_PROPERTY(bool canSend READ canSend NOTIFY formChanged)
    // Shows "Couldn't attach that image"; the alert's OK sets it back.
    Q_PROPERTY(bool couldNotAttach READ couldNotAttach WRITE setCouldNotAttach NOTIFY couldNotAttachChanged)

public:
    static constexpr qint64 byteBudget = 20'971'520;
    static constexpr double pixelBudget = 8192.0;

    explicit FeedbackForm(QObject *parent = nullptr);

    [[nodiscard]] QString message() const { return m_message; }
    void setMessage(const QString &message);
    [[nodiscard]] QString email() const { return m_email; }
    void setEmail(const QString &email);
    [[nodiscard]] bool hasScreenshot() const { return m_screenshot.has_value(); }
    [[nodiscard]] const std::optional<BackendFile> &screenshot() const { return m_screenshot; }
    [[nodiscard]] bool canSend() const;
    [[nodiscard]] bool couldNotAttach() const { return m_couldNotAttach; }
    void setCouldNotAttach(bool shown);

    // The record Send hands to the client: the message as typed, the address
    // trimmed (none when blank), the image as the one attachment (no list without one).
    [[nodiscard]] TelemetryFeedback record() const;

    // Sends the record; the window closes right after.
    Q_INVOKABLE void send();
    // A picked file: read and checked in the background, then attached or refused.
    Q_INVOKABLE void importScreenshot(const QUrl &url);
    Q_INVOKABLE void removeScreenshot();
    // Empties the message, the address and the image.
    Q_INVOKABLE void clearForm();

    // The MIME type of a file name's extension; "image/png" when there is none.
    [[nodiscard]] static QString mimeTypeForName(const QString &name);

Q_SIGNALS:
    void formChanged();
    void couldNotAttachChanged();
    // A picked file was attached or refused.
    void screenshotSettled();

private:
    void attached(std::optional<BackendFile> file);

    QString m_message;
    QString m_email;
    std::optional<BackendFile> m_screenshot;
    bool m_couldNotAttach = false;
};

} // namespace nemba
