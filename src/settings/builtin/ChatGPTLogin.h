#pragma once

#include "NembaProviderStore.h"
#include "foundation/time/Clock.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QProcess;

namespace nemba {

// Signs the OpenAI provider in with a ChatGPT account: runs the bot helper in
// its device-code mode, shows and copies the code it receives, opens the
// verification page and hands on the credential it prints. Stores nothing.
// Lives on the main thread.
class ChatGPTLogin : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString userCode READ userCodeText NOTIFY changed)
    Q_PROPERTY(QString failure READ failureText NOTIFY changed)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY changed)
    Q_PROPERTY(bool codeWasCopied READ codeWasCopied NOTIFY changed)

public:
    using Completion = std::function<void(const ChatGPTCredential &)>;

    struct Options
    {
        // Default: HarnessController::executableURL().
        std::function<std::optional<QString>()> executable;
        // What the helper's environment holds. Default: HarnessController::helperBaseEnvironment().
        std::optional<QMap<QString, QString>> baseEnvironment;
        Clock *clock = nullptr;
        // Default: the desktop's handler of the address.
        std::function<void(const QUrl &)> openURL;
        // Default: the clipboard.
        std::function<void(const QString &)> copyText;
    };

    // A line of either stream longer than this is dropped unread: no record
    // or sentence of the helper comes near it.
    static constexpr qsizetype lineLimit = 256 * 1024;
    static constexpr std::chrono::milliseconds pageDelay = std::chrono::seconds(2);
    static constexpr std::chrono::milliseconds copiedFeedback = std::chrono::seconds(3);

    explicit ChatGPTLogin(Options options, QObject *parent = nullptr);
    ~ChatGPTLogin() override;

    [[nodiscard]] const std::optional<QString> &userCode() const { return m_userCode; }
    [[nodiscard]] const std::optional<QString> &failure() const { return m_failure; }
    [[nodiscard]] QString userCodeText() const { return m_userCode.value_or(QString()); }
    [[nodiscard]] QString failureText() const { return m_failure.value_or(QString()); }
    [[nodiscard]] bool isWorking() const { return m_isWorking; }
    [[nodiscard]] bool codeWasCopied() const { return m_codeWasCopied; }

    // Begins a sign-in; `completed` gets the credential at most once. Refused
    // while one is running.
    void start(Completion completed);
    // Abandons the sign-in: no page opens, the helper is told to end.
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void copyCode();

Q_SIGNALS:
    void changed();

private:
    struct LineBuffer
    {
        QByteArray bytes;
        // An overlong line is being dropped up to its line feed.
        bool skipping = false;
    };

    void receiveOutput(const QByteArray &bytes);
    void receiveErrors(const QByteArray &bytes);
    void handleRecord(const QByteArray &line);
    void finish(int exitCode, bool crashed);
    void openVerificationPage(const QUrl &url);
    void cancelTimer(TimerId &timer);
    // The complete lines of `buffer` after `bytes` are added.
    static QList<QByteArray> takeLines(LineBuffer &buffer, const QByteArray &bytes);

    Options m_options;
    Clock &m_clock;
    std::optional<QString> m_userCode;
    std::optional<QString> m_failure;
    bool m_isWorking = false;
    bool m_codeWasCopied = false;
    LineBuffer m_output;
    LineBuffer m_errors;
    QProcess *m_process = nullptr;
    Completion m_completed;
    TimerId m_pageTimer{};
    TimerId m_copyTimer{};
};

} // namespace nemba
