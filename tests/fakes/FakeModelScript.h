#pragma once

#include "FakeHttpResponse.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace nemba::test {

// How a fake model provider streams a reply: its thinking, then its text, in
// pieces at a model's pace; on request it waits after some pieces until
// released, or breaks the connection off with the reply unfinished.
struct FakeModelScript
{
    // Sent only when the request asks the model to think.
    QString thinking = QStringLiteral("Weighing the question.");
    QString reply = QStringLiteral("Hello from the model.");
    qsizetype pieceSize = 4;
    std::chrono::milliseconds pace{2};
    // After this many pieces of the reply the stream waits for release(); -1: never.
    int holdAfter = -1;
    // After this many pieces of the reply the connection closes mid-body; -1: never.
    int dropAfter = -1;

    [[nodiscard]] QStringList pieces(const QString &text) const;

    // Makes the chunks of a stream: the opening events, an event per piece of
    // thinking (when `thinkingEvent` is given) and of the reply, the closing
    // events.
    [[nodiscard]] QList<FakeHttpChunk> chunks(const QList<QByteArray> &opening,
                                              const std::function<QByteArray(const QString &)> &thinkingEvent,
                                              const std::function<QByteArray(const QString &)> &textEvent,
                                              const QList<QByteArray> &closing) const;
    // Whether the stream `chunks` made is to break off (dropAfter is set).
    [[nodiscard]] bool breaksOff() const { return dropAfter >= 0; }

    // Lets every waiting stream go on.
    void release() const;
    [[nodiscard]] int waiting() const { return int(m_held->size()); }

private:
    std::shared_ptr<QList<std::function<void()>>> m_held = std::make_shared<QList<std::function<void()>>>();
};

} // namespace nemba::test
