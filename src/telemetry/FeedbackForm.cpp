/*
 * Holds a feedback message, an email and an optional screenshot, and turns them into the record
 * that send passes on. importScreenshot loads the file in a detached task, and the result comes
 * back through attached, which either stores it or raises the could-not-attach flag. Sending does
 * not empty the form; clearForm does that separately.
 */
#include "FeedbackForm.h"

#include "TelemetryLog.h"
#include "TelemetryViewServices.h"

#include "AttachmentIngest.h"
#include "foundation/async/DetachedTask.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPointer>

namespace nemba {

namespace {

const char *kindName(AttachmentIngest::Failure::Kind kind)
{
    return kind == AttachmentIngest::Failure::Kind::notADecodableImage ? "notADecodableImage" : "couldNotFitLimit";
}

// Reads and checks the picked file; off the main thread. None when it was
// refused, after saying why in the log.
std::optional<BackendFile> loadScreenshot(const QString &path)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    const QByteArray data = opened ? file.readAll() : QByteArray();
    // readAll cannot report a failure itself, so the file's error state is checked as well;
    // otherwise a read that broke off would pass as a shorter file.
    if (!opened || file.error() != QFileDevice::NoError) {
        logError(QStringLiteral("screenshot could not be read from disk"), lcFeedback());
        return std::nullopt;
    }
    const QString name = QFileInfo(path).fileName();
    const QString mimeType = FeedbackForm::mimeTypeForName(name);
    try {
        // A refusal arrives as an exception and is turned into an empty result here, so attached
        // has one failure case to handle.
        return AttachmentIngest::ingest(data, mimeType, name, FeedbackForm::byteBudget, FeedbackForm::pixelBudget);
    } catch (const AttachmentIngest::Failure &failure) {
        logError(QStringLiteral("screenshot rejected: %1, %2 bytes, %3")
                     .arg(mimeType)
                     .arg(data.size())
                     .arg(QLatin1String(kindName(failure.kind()))),
                 lcFeedback());
        return std::nullopt;
    }
}

} // namespace

FeedbackForm::FeedbackForm(QObject *parent)
    : QObject(parent)
{
}

void FeedbackForm::setMessage(const QString &message)
{
    // Setting the same text emits nothing, which keeps a view that writes the value back from
    // looping.
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT formChanged();
}

void FeedbackForm::setEmail(const QString &email)
{
    if (email == m_email)
        return;
    m_email = email;
    Q_EMIT formChanged();
}

bool FeedbackForm::canSend() const
{
    // A message of spaces alone does not count, though record passes the text on untrimmed.
    return !m_message.trimmed().isEmpty();
}

void FeedbackForm::setCouldNotAttach(bool shown)
{
    if (shown == m_couldNotAttach)
        return;
    m_couldNotAttach = shown;
    Q_EMIT couldNotAttachChanged();
}

TelemetryFeedback FeedbackForm::record() const
{
    TelemetryFeedback feedback;
    feedback.message = m_message;
    if (const QString address = m_email.trimmed(); !address.isEmpty())
        feedback.email = address;
    feedback.source = 1;
    if (m_screenshot) {
        // Without inline data no attachment is added, and the feedback still carries its text.
        if (const std::optional<QByteArray> bytes = m_screenshot->inlineData())
            feedback.attachments = QList<TelemetryAttachment>{
                {*bytes, m_screenshot->name.value_or(QStringLiteral("screenshot")), m_screenshot->mimeType}};
    }
    return feedback;
}

void FeedbackForm::send()
{
    if (TelemetryViewServices *services = TelemetryViewServices::current())
        services->sendFeedback(record());
}

void FeedbackForm::importScreenshot(const QUrl &url)
{
    // Returns without a signal, so screenshotSettled does not follow for an empty or non-local
    // URL.
    if (url.isEmpty() || !url.isLocalFile())
        return;
    const QString path = url.toLocalFile();
    // The form may be destroyed while the file loads; the pointer then reads null and the result
    // is dropped. The task itself gets only a copy of the path.
    QPointer<FeedbackForm> self(this);
    QCoro::connect(runDetached<std::optional<BackendFile>>([path] { return loadScreenshot(path); }), this,
                   [self](std::optional<BackendFile> file) {
                       if (self)
                           self->attached(std::move(file));
                   });
}

void FeedbackForm::attached(std::optional<BackendFile> file)
{
    if (file) {
        m_screenshot = std::move(file);
        Q_EMIT formChanged();
    } else {
        // An earlier screenshot stays in place when a new one fails.
        setCouldNotAttach(true);
    }
    Q_EMIT screenshotSettled();
}

void FeedbackForm::removeScreenshot()
{
    if (!m_screenshot)
        return;
    m_screenshot.reset();
    Q_EMIT formChanged();
}

void FeedbackForm::clearForm()
{
    m_message.clear();
    m_email.clear();
    m_screenshot.reset();
    // One signal after all three fields are cleared, so listeners do not see a half-empty form.
    Q_EMIT formChanged();
}

QString FeedbackForm::mimeTypeForName(const QString &name)
{
    if (QFileInfo(name).suffix().isEmpty())
        return QStringLiteral("image/png");
    // Matches on the name alone, without reading the file: "a.jpg" gives image/jpeg, while an
    // unknown extension yields the default type and falls back to image/png.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("image/png");
}

} // namespace nemba
