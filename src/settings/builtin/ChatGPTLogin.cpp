/*
 * Runs a helper program as a child process and turns its output into a sign-in. start() resets the
 * state of the previous run and launches the process; both pipes are cut into lines, standard
 * output is parsed as JSON records and standard error becomes the failure text. A device-code
 * record sets the code, copies it and schedules the page, while a credential record goes to the
 * completion. The process ends through either the finished or the failed-to-start handler, and
 * both clear the working flag that keeps a second start() out. Observers learn of state changes
 * through one shared signal, changed().
 */
#include "ChatGPTLogin.h"

#include "HarnessController.h"
#include "SettingsLog.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringDecoder>

namespace nemba {

namespace {

const QStringList loginArguments{QStringLiteral("provider"), QStringLiteral("login"), QStringLiteral("--provider"),
                                 QStringLiteral("openai-codex"), QStringLiteral("--device-code")};

// An optional member read strictly: absent or null is none, another type fails the line.
bool optionalMember(const QJsonObject &object, const QString &key, QJsonValue::Type type, QJsonValue &value)
{
    // A missing key reads as undefined, so true does not mean the member is there; callers test
    // isObject() or isString() on `value` afterwards.
    value = object.value(key);
    return value.isUndefined() || value.isNull() || value.type() == type;
}

} // namespace

// The clock is read from m_options because `options` has been moved from by then; this relies on
// m_options being declared before m_clock.
ChatGPTLogin::ChatGPTLogin(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(m_options.clock ? *m_options.clock : Clock::system())
{
    if (!m_options.executable)
        m_options.executable = [] { return HarnessController::executableURL(); };
    // An empty map that was passed in counts as given and is kept; the default replaces an absent
    // one.
    if (!m_options.baseEnvironment)
        m_options.baseEnvironment = HarnessController::helperBaseEnvironment();
    if (!m_options.openURL)
        m_options.openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    if (!m_options.copyText) {
        m_options.copyText = [](const QString &text) {
            if (QClipboard *clipboard = QGuiApplication::clipboard()) {
                clipboard->clear();
                clipboard->setText(text);
            }
        };
    }
}

ChatGPTLogin::~ChatGPTLogin()
{
    // Both timer callbacks capture `this`, so they must be cancelled before the object goes.
    cancelTimer(m_pageTimer);
    cancelTimer(m_copyTimer);
    if (m_process) {
        m_process->disconnect(this);
        // Ends on its own once told; nobody waits for it.
        m_process->terminate();
        // The disconnect above also removed the handler that deletes the process, so a new one is
        // attached with the process as its own context. Clearing the parent next keeps ~QObject
        // from deleting the child, which would kill the helper and block until it ended.
        QObject::connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
        m_process->setParent(nullptr);
    }
}

void ChatGPTLogin::start(Completion completed)
{
    if (m_isWorking)
        return;
    // This check precedes the resets, so a missing helper replaces the failure text but leaves the
    // earlier code and timers as they were; `completed` is dropped uncalled.
    const std::optional<QString> executable = m_options.executable();
    if (!executable) {
        m_failure = QStringLiteral("Nemba's bot helper is missing.");
        Q_EMIT changed();
        return;
    }
    // A run that ended within the two seconds after its code arrived can still have a page due,
    // which would otherwise open during this run.
    cancelTimer(m_pageTimer);
    cancelTimer(m_copyTimer);
    m_userCode.reset();
    m_failure.reset();
    m_isWorking = true;
    m_codeWasCopied = false;
    // An unterminated last line of the previous run would otherwise be glued to the front of this
    // run's first line.
    m_output = {};
    m_errors = {};
    m_completed = std::move(completed);

    auto *process = new QProcess(this);
    // Starts empty and is filled from the map, so the helper is given the map's entries rather
    // than a copy of this application's environment.
    QProcessEnvironment environment;
    for (auto it = m_options.baseEnvironment->constBegin(); it != m_options.baseEnvironment->constEnd(); ++it)
        environment.insert(it.key(), it.value());
    process->setProcessEnvironment(environment);
    process->setProgram(*executable);
    process->setArguments(loginArguments);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { receiveOutput(process->readAllStandardOutput()); });
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { receiveErrors(process->readAllStandardError()); });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        // What is still in the pipes belongs before the end.
        receiveOutput(process->readAllStandardOutput());
        receiveErrors(process->readAllStandardError());
        process->disconnect(this);
        process->deleteLater();
        // Cleared before finish() emits changed(), so a slot that calls start() from there can set
        // a new process without having it overwritten here.
        m_process = nullptr;
        finish(exitCode, status == QProcess::CrashExit);
    });
    // QProcess emits no finished() when the program fails to start, so this case does its own
    // cleanup. Other errors, a crash for one, are left to the finished handler.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->disconnect(this);
        process->deleteLater();
        m_process = nullptr;
        m_completed = nullptr;
        m_isWorking = false;
        m_failure = QStringLiteral("Nemba could not start OpenAI sign-in.");
        Q_EMIT changed();
    });
    // Stored before start(), since a failure to start can be signalled from within that call;
    // storing it afterwards would put back a pointer the handler had just cleared.
    m_process = process;
    Q_EMIT changed();
    process->start();
}

void ChatGPTLogin::cancel()
{
    cancelTimer(m_pageTimer);
    cancelTimer(m_copyTimer);
    // The timer that would have cleared this flag has just been cancelled, so it is cleared here
    // or it would stay on.
    if (m_codeWasCopied) {
        m_codeWasCopied = false;
        Q_EMIT changed();
    }
    // This is a request, not a wait: m_isWorking stays true until the process reports its end, and
    // start() is refused until then.
    if (m_process)
        m_process->terminate();
}

void ChatGPTLogin::copyCode()
{
    if (!m_userCode)
        return;
    m_options.copyText(*m_userCode);
    // A repeated copy restarts the three seconds: copies at 0 s and 2 s keep the flag on until 5
    // s.
    cancelTimer(m_copyTimer);
    m_codeWasCopied = true;
    Q_EMIT changed();
    m_copyTimer = m_clock.schedule(m_clock.now() + copiedFeedback, [this] {
        m_copyTimer = TimerId{};
        m_codeWasCopied = false;
        Q_EMIT changed();
    });
}

// Pipe chunks end anywhere, so the unfinished tail waits in `buffer`. With "ab" held and "c\nde"
// arriving, the result is one line, "abc", and "de" stays for the next call. Empty lines are
// returned too, and both receivers ignore them.
QList<QByteArray> ChatGPTLogin::takeLines(LineBuffer &buffer, const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        const QByteArray piece = bytes.mid(start, (end < 0 ? bytes.size() : end) - start);
        start = end < 0 ? bytes.size() : end + 1;
        if (!buffer.skipping)
            buffer.bytes += piece;
        // A line of exactly 262144 bytes passes and one byte more is dropped. While skipping,
        // further pieces are not stored, so an endless line cannot grow the buffer; the next line
        // feed ends the skipping.
        if (buffer.bytes.size() > lineLimit) {
            buffer.bytes.clear();
            buffer.skipping = true;
        }
        if (end < 0)
            break;
        if (!buffer.skipping)
            lines.append(buffer.bytes);
        buffer.bytes.clear();
        buffer.skipping = false;
    }
    return lines;
}

void ChatGPTLogin::receiveOutput(const QByteArray &bytes)
{
    // The output carries tokens: none of it is ever logged.
    for (const QByteArray &line : takeLines(m_output, bytes))
        handleRecord(line);
}

void ChatGPTLogin::handleRecord(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return;
    const QJsonObject record = document.object();
    const QJsonValue type = record.value(QStringLiteral("type"));
    // One member of the wrong type discards the whole record, even a credential that is otherwise
    // sound.
    QJsonValue credentialValue;
    QJsonValue eventValue;
    if (!type.isString() || !optionalMember(record, QStringLiteral("credential"), QJsonValue::Object, credentialValue)
        || !optionalMember(record, QStringLiteral("event"), QJsonValue::Object, eventValue))
        return;
    std::optional<ChatGPTCredential> credential;
    if (credentialValue.isObject()) {
        credential = ChatGPTCredential::fromJson(credentialValue);
        if (!credential)
            return;
        // Both tokens are noted before the completion gets the credential, so they are registered
        // ahead of whatever it does with them.
        LogScrubber::noteSecret(credential->access);
        LogScrubber::noteSecret(credential->refresh);
    }
    QJsonValue userCode;
    QJsonValue verification;
    if (eventValue.isObject()) {
        const QJsonObject event = eventValue.toObject();
        if (!event.value(QStringLiteral("type")).isString()
            || !optionalMember(event, QStringLiteral("userCode"), QJsonValue::String, userCode)
            || !optionalMember(event, QStringLiteral("verificationUri"), QJsonValue::String, verification))
            return;
    }
    if (type.toString() == QLatin1String("provider.credential") && credential) {
        if (m_completed) {
            // Emptying m_completed before the call is what limits it to one: a second credential
            // record finds nothing to call.
            const Completion completed = std::exchange(m_completed, nullptr);
            completed(*credential);
        }
        return;
    }
    if (!eventValue.isObject()
        || eventValue.toObject().value(QStringLiteral("type")).toString() != QLatin1String("device_code"))
        return;
    // Only a web page is opened: any other scheme could run something.
    const QUrl url(verification.toString(), QUrl::StrictMode);
    // A record without an address gives an empty, invalid URL and stops here, before its code is
    // shown or copied.
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return;
    // A record without a code clears the old one; copyCode() then does nothing, yet the page still
    // opens.
    m_userCode = userCode.isString() ? std::optional(userCode.toString()) : std::nullopt;
    Q_EMIT changed();
    copyCode();
    openVerificationPage(url);
}

void ChatGPTLogin::receiveErrors(const QByteArray &bytes)
{
    for (const QByteArray &line : takeLines(m_errors, bytes)) {
        // Decoding whole lines keeps a UTF-8 character intact when it was split between two
        // chunks. The last line that is not blank stays as the failure text.
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.isEmpty())
            continue;
        m_failure = text;
        Q_EMIT changed();
        logError(QStringLiteral("OpenAI sign-in: ") + text, settingsLog());
    }
}

void ChatGPTLogin::openVerificationPage(const QUrl &url)
{
    cancelTimer(m_pageTimer);
    // The delay leaves the code on view for two seconds before the browser opens; a newer address
    // replaces one still waiting.
    m_pageTimer = m_clock.schedule(m_clock.now() + pageDelay, [this, url] {
        m_pageTimer = TimerId{};
        m_options.openURL(url);
    });
}

void ChatGPTLogin::finish(int exitCode, bool crashed)
{
    m_isWorking = false;
    // The exit code means nothing after a crash, so that is tested separately. Text from standard
    // error takes precedence over the general sentence.
    if (exitCode != 0 || crashed) {
        if (!m_failure)
            m_failure = QStringLiteral("OpenAI sign-in did not finish.");
        m_completed = nullptr;
    }
    Q_EMIT changed();
}

void ChatGPTLogin::cancelTimer(TimerId &timer)
{
    // TimerId{} stands for no timer. Resetting through the reference makes repeated calls
    // harmless, and fired callbacks reset their own id for the same reason.
    if (timer != TimerId{})
        m_clock.cancel(timer);
    timer = TimerId{};
}

} // namespace nemba
