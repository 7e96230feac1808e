#pragma once

#include "ChatGPTAuth.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace nemba::agent {

class ProviderRequest;

// Signing in with ChatGPT by a code, as OpenAI's own command-line client
// does: the sign-in service gives a code, the person enters it on the
// service's page, and while they do, the service is asked now and then
// whether it was approved (403 and 404 mean not yet). Once it was, the
// authorization code it hands over is exchanged for the account's tokens.
class ChatGPTSignIn : public QObject
{
    Q_OBJECT

public:
    // How long a code waits for the person, as the service's own page says.
    static constexpr std::chrono::milliseconds defaultPatience = std::chrono::minutes(15);
    // Between two questions when the service names no interval; and the least
    // ever waited, so a service saying 0 is not asked in a loop.
    static constexpr std::chrono::milliseconds defaultInterval = std::chrono::seconds(5);
    static constexpr std::chrono::milliseconds shortestInterval{100};
    // The service's answers are small JSON objects.
    static constexpr qsizetype answerLimit = 64 * 1024;

    explicit ChatGPTSignIn(ChatGPTAuthService service, std::chrono::milliseconds patience = defaultPatience,
                           QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    // The code to enter and the page to enter it on.
    void codeReady(const QString &userCode, const QUrl &verificationPage);
    void signedIn(const ChatGPTCredential &credential);
    // Why it ended without a sign-in, in a sentence for the person.
    void failed(const QString &sentence);

private:
    void codeAnswered(int status, const QByteArray &body);
    void poll();
    void pollAnswered(int status, const QByteArray &body);
    void tokensAnswered(int status, const QByteArray &body);
    void post(const QString &path, QByteArray contentType, QByteArray body,
              void (ChatGPTSignIn::*answered)(int, const QByteArray &));
    void fail(const QString &sentence);

    ChatGPTAuthService m_service;
    std::chrono::milliseconds m_patience;
    std::chrono::milliseconds m_interval = defaultInterval;
    QString m_deviceAuthID;
    QString m_userCode;
    QElapsedTimer m_waiting;
    QTimer m_nextPoll;
    QPointer<ProviderRequest> m_request;
    bool m_done = false;
};

} // namespace nemba::agent
