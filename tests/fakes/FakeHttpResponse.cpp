/*
 * Builds responses as plain values that FakeHttpServer later puts on the wire. The static
 * functions start from a default FakeHttpResponse and set just the fields that differ, with json()
 * going through bytes(). None of them adds a Content-Length: the server works it out from body(),
 * which joins the chunks.
 */
#include "FakeHttpResponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace nemba::test {

FakeHttpResponse FakeHttpResponse::json(int status, const QJsonValue &body)
{
    if (body.isObject())
        return bytes(status, QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact));
    if (body.isArray())
        return bytes(status, QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact));
    // A document holds no bare value: write it inside a list and drop the brackets.
    const QByteArray list = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact);
    // The string hi is written as ["hi"], 6 bytes; taking 4 from offset 1 leaves "hi" with its
    // quotes.
    return bytes(status, list.mid(1, list.size() - 2));
}

FakeHttpResponse FakeHttpResponse::bytes(int status, QByteArray body, QByteArray contentType)
{
    FakeHttpResponse response;
    response.status = status;
    response.headers.emplaceBack("Content-Type", std::move(contentType));
    response.chunks.append(FakeHttpChunk{std::move(body)});
    return response;
}

FakeHttpResponse FakeHttpResponse::empty(int status)
{
    FakeHttpResponse response;
    response.status = status;
    return response;
}

FakeHttpResponse FakeHttpResponse::eventStream(QList<FakeHttpChunk> chunks)
{
    FakeHttpResponse response;
    response.headers.emplaceBack("Content-Type", "text/event-stream");
    response.chunks = std::move(chunks);
    response.framing = Framing::chunked;
    return response;
}

FakeHttpResponse FakeHttpResponse::rawBytes(QByteArray bytes)
{
    FakeHttpResponse response;
    // Once raw is set, the server ignores the status, headers and chunks.
    response.raw = std::move(bytes);
    return response;
}

FakeHttpResponse FakeHttpResponse::noAnswer()
{
    FakeHttpResponse response;
    response.silent = true;
    return response;
}

FakeHttpResponse &FakeHttpResponse::header(QByteArray name, QByteArray value)
{
    // Replaces the first match in place, keeping its position and the spelling of its name, so a
    // preset Content-Type can be overridden without sending it twice.
    for (auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = std::move(value);
            return *this;
        }
    }
    headers.emplaceBack(std::move(name), std::move(value));
    return *this;
}

QByteArray FakeHttpResponse::body() const
{
    QByteArray all;
    for (const FakeHttpChunk &chunk : chunks)
        all += chunk.bytes;
    return all;
}

} // namespace nemba::test
