#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QJsonValue;

namespace nemba::test {

// A piece of a response body, sent `delay` after the previous piece (or after
// the head, for the first). With `hold` set it waits instead until the caller
// runs the function `hold` is handed: a stream kept open until a test says so.
struct FakeHttpChunk
{
    QByteArray bytes;
    std::chrono::milliseconds delay{0};
    std::function<void(std::function<void()> send)> hold = {};
};

// What the fake server answers to one request.
struct FakeHttpResponse
{
    // How the end of the body is told: a Content-Length header, chunked
    // transfer coding, or closing the connection.
    enum class Framing { contentLength, chunked, close };

    int status = 200;
    // The reason phrase; a standard one for the status when empty.
    QByteArray reason;
    // Written in this order. A Content-Length given here replaces the computed one.
    QList<std::pair<QByteArray, QByteArray>> headers;
    QList<FakeHttpChunk> chunks;
    Framing framing = Framing::contentLength;
    // After the chunks, close the connection with the body unfinished (a
    // Content-Length promises more than was sent, or the last chunk is missing).
    bool closeMidBody = false;
    // Written as they are instead of a formed response; then the connection closes.
    std::optional<QByteArray> raw;
    // Never answer: the request stays pending until the client gives up.
    bool silent = false;

    [[nodiscard]] static FakeHttpResponse json(int status, const QJsonValue &body);
    [[nodiscard]] static FakeHttpResponse bytes(int status, QByteArray body,
                                                QByteArray contentType = "application/json");
    [[nodiscard]] static FakeHttpResponse empty(int status);
    // A "text/event-stream" body in chunked coding, one chunk per piece.
    [[nodiscard]] static FakeHttpResponse eventStream(QList<FakeHttpChunk> chunks);
    [[nodiscard]] static FakeHttpResponse rawBytes(QByteArray bytes);
    [[nodiscard]] static FakeHttpResponse noAnswer();

    FakeHttpResponse &header(QByteArray name, QByteArray value);

    [[nodiscard]] QByteArray body() const;
};

} // namespace nemba::test
