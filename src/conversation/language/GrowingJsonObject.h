#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringView>

namespace nemba {

// Reads a JSON object that arrives piece by piece, as a model generates it.
// Each piece is read once: a property becomes readable as soon as its value
// is complete, without waiting for the rest of the object. Text before the
// opening brace and after the closing one is ignored; text that cannot be
// JSON stops the reading and keeps what was read, and so does a key or value
// longer than valueLimit or a property past propertyLimit: what a model is
// asked for is far smaller, and a server that never closes a string must not
// grow it for good. Not thread-safe.
class GrowingJsonObject
{
public:
    // In UTF-16 units, a key or a value as written (a nested one whole).
    static constexpr qsizetype valueLimit = 16 * 1024;
    static constexpr qsizetype propertyLimit = 64;

    // Reads one more piece; true when a property became readable in it.
    bool append(QStringView piece);

    // The properties read so far.
    [[nodiscard]] const QJsonObject &snapshot() const { return m_object; }
    // The closing brace was read.
    [[nodiscard]] bool isComplete() const { return m_state == State::done; }
    [[nodiscard]] bool hasFailed() const { return m_state == State::failed; }

private:
    enum class State { beforeObject, beforeKey, inKey, afterKey, beforeValue, inString, inRaw, afterValue, done, failed };

    bool read(QChar character);
    // Takes one character of a string (key or value); true when the string closed.
    bool readStringCharacter(QChar character);
    bool finishRawValue();
    // Adds a finished property; false (and failed) past propertyLimit.
    bool insert(const QJsonValue &value);

    QJsonObject m_object;
    qsizetype m_propertiesRead = 0;
    State m_state = State::beforeObject;
    QString m_key;
    QString m_text;
    // Inside a string: after a backslash, and the hex digits of a \u escape read so far.
    bool m_escaped = false;
    int m_unicodeDigits = -1;
    ushort m_unicode = 0;
    // Inside a nested or bare value: bracket depth and whether within one of its strings.
    int m_rawDepth = 0;
    bool m_rawInString = false;
    bool m_rawEscaped = false;
};

} // namespace nemba
