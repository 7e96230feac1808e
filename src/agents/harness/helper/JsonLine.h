#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <span>
#include <string>

namespace nemba::agent {

// The few members of a stream's event line that a token needs (its type,
// its text), read where the line lies: a provider sends a line of JSON for
// every token, and a document built for each was most of the helper's work
// while a reply streamed. Only a line that is a JSON object is read, and only
// when it is read whole and surely: anything this reader leaves (a line that
// is no valid JSON, a wanted member given twice, a key with escapes, a number
// with an exponent, a lone surrogate, deep nesting) goes to the full parser,
// whose reading then holds.
class JsonLine
{
public:
    enum class Kind : quint8 { missing, string, number, trueValue, falseValue, null, object, array };

    // A member of the line's object, or, with `within`, of its object member `within`.
    struct Wanted
    {
        QByteArrayView within;
        QByteArrayView name;
    };

    struct Value
    {
        Kind kind = Kind::missing;
        // A string's text in UTF-8, escapes resolved; valid until the next read.
        QByteArrayView text;
    };

    static constexpr int depthLimit = 32;

    // Fills `values`, one for each of `wanted`; false when the line is left
    // to the full parser.
    [[nodiscard]] bool read(QByteArrayView line, std::span<const Wanted> wanted, std::span<Value> values);

private:
    std::string m_decoded;
};

// `utf8` written as the inside of a JSON string (without its quotes).
void appendJsonString(QByteArray &out, QByteArrayView utf8);

} // namespace nemba::agent
