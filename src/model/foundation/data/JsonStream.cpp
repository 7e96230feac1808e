/*
 * Emits JSON text straight to a byte sink and places the commas itself. Calls that add an element
 * or members go through separate(), which checks and updates the innermost entry of m_filled.
 * Opening an array or object pushes an entry and closing pops it, so an end call needs its
 * matching begin.
 */
#include "JsonStream.h"

#include "foundation/data/Json.h"

#include <utility>

namespace nemba {

JsonStream::JsonStream(ByteSink sink)
    : m_sink(std::move(sink))
{
}

void JsonStream::separate()
{
    // beginMember() has already settled the comma before the key, so the value after it takes
    // none.
    if (std::exchange(m_afterKey, false))
        return;
    if (m_filled.empty())
        return;
    if (m_filled.back())
        write(",");
    m_filled.back() = true;
}

void JsonStream::beginArray()
{
    separate();
    write("[");
    m_filled.push_back(false);
}

void JsonStream::endArray()
{
    m_filled.pop_back();
    write("]");
}

void JsonStream::beginObject(const QJsonObject &members)
{
    separate();
    const QByteArray head = serializeJson(members);
    // "{...}" less its closing brace.
    write(QByteArrayView(head).chopped(1));
    // Given {"a":1} the sink has {"a":1 and the next member brings a comma; given no members it
    // has { and the next brings none.
    m_filled.push_back(!members.isEmpty());
}

void JsonStream::endObject()
{
    m_filled.pop_back();
    write("}");
}

void JsonStream::members(const QJsonObject &members)
{
    if (members.isEmpty())
        return;
    separate();
    const QByteArray inner = serializeJson(members);
    // "{...}" less its braces.
    write(QByteArrayView(inner).sliced(1, inner.size() - 2));
}

QJsonObject JsonStream::membersBefore(const QJsonObject &object, const QString &key)
{
    QJsonObject before;
    // QJsonObject iterates in key order, so the walk can stop early.
    for (auto it = object.begin(); it != object.end() && it.key() < key; ++it)
        before.insert(it.key(), it.value());
    return before;
}

QJsonObject JsonStream::membersAfter(const QJsonObject &object, const QString &key)
{
    QJsonObject after;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() > key)
            after.insert(it.key(), it.value());
    }
    return after;
}

void JsonStream::beginMember(const QString &key)
{
    separate();
    write(serializeJson(QJsonValue(key)));
    write(":");
    m_afterKey = true;
}

void JsonStream::value(const QJsonValue &value)
{
    separate();
    write(serializeJson(value));
}

void JsonStream::encoded(QByteArrayView json)
{
    separate();
    write(json);
}

} // namespace nemba
