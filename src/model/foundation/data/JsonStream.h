#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <vector>

namespace nemba {

// Where a document's bytes go as they are made.
using ByteSink = std::function<void(QByteArrayView)>;

// Writes a compact JSON document piece by piece, so that a long list is never
// whole in memory: only the element being written is. What it writes parses
// to the same value as serializeJson() of the whole. Nesting is the caller's
// to keep right.
class JsonStream
{
public:
    explicit JsonStream(ByteSink sink);

    // Arrays and objects, as the next element of the open array or the
    // value of the member just begun.
    void beginArray();
    void endArray();
    // An object holding `members` so far; more follow with members() and
    // beginMember().
    void beginObject(const QJsonObject &members = {});
    void endObject();
    // More members of the open object.
    void members(const QJsonObject &members);
    // The next member of the open object; its value is what comes next.
    void beginMember(const QString &key);

    void value(const QJsonValue &value);
    // A value already encoded, written as it is.
    void encoded(QByteArrayView json);

    // The members of `object` whose keys sort before `key`, and after it: an
    // object written as beginObject(before), the member `key`, members(after)
    // comes out byte for byte as serializeJson() writes it whole.
    [[nodiscard]] static QJsonObject membersBefore(const QJsonObject &object, const QString &key);
    [[nodiscard]] static QJsonObject membersAfter(const QJsonObject &object, const QString &key);

private:
    void separate();
    void write(QByteArrayView bytes) { m_sink(bytes); }

    ByteSink m_sink;
    // Per open array or object: whether it holds anything yet.
    std::vector<bool> m_filled;
    bool m_afterKey = false;
};

} // namespace nemba
