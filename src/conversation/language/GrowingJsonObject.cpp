/*
 * Parses one JSON object character by character, as a state machine whose whole state sits in the
 * fields, so a piece may end anywhere, even inside an escape. Quoted strings are decoded on the
 * way, while numbers, literals and nested values are gathered as written and handed to Qt's parser
 * once whole. Keys and values share one text buffer, so each is taken out before the next begins.
 * Once the object is done or has failed, further input changes nothing.
 */
#include "GrowingJsonObject.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace nemba {

namespace {

bool growingJsonSpace(QChar character)
{
    return character == u' ' || character == u'\n' || character == u'\r' || character == u'\t';
}

// Gives 0 to 15, or -1 for a character that is no hex digit; 'b' gives 1 + 10 = 11.
int growingJsonHexDigit(QChar character)
{
    const char16_t code = character.unicode();
    if (code >= u'0' && code <= u'9')
        return code - u'0';
    if (code >= u'a' && code <= u'f')
        return code - u'a' + 10;
    if (code >= u'A' && code <= u'F')
        return code - u'A' + 10;
    return -1;
}

} // namespace

bool GrowingJsonObject::append(QStringView piece)
{
    bool readable = false;
    for (const QChar character : piece) {
        if (m_state == State::done || m_state == State::failed)
            break;
        // The call stands left of the || so that it runs for each character; the other way round,
        // characters after the first finished property would be skipped.
        readable = read(character) || readable;
        if (m_text.size() > valueLimit)
            m_state = State::failed;
    }
    return readable;
}

bool GrowingJsonObject::readStringCharacter(QChar character)
{
    if (m_unicodeDigits >= 0) {
        const int digit = growingJsonHexDigit(character);
        if (digit < 0) {
            m_state = State::failed;
            return false;
        }
        m_unicode = ushort(m_unicode * 16 + digit);
        if (++m_unicodeDigits == 4) {
            // A surrogate pair arrives as two escapes; QString keeps the halves in order.
            m_text.append(QChar(m_unicode));
            m_unicodeDigits = -1;
        }
        return false;
    }
    if (m_escaped) {
        m_escaped = false;
        switch (character.unicode()) {
        case u'"': m_text.append(u'"'); break;
        case u'\\': m_text.append(u'\\'); break;
        case u'/': m_text.append(u'/'); break;
        case u'b': m_text.append(u'\b'); break;
        case u'f': m_text.append(u'\f'); break;
        case u'n': m_text.append(u'\n'); break;
        case u'r': m_text.append(u'\r'); break;
        case u't': m_text.append(u'\t'); break;
        case u'u':
            m_unicodeDigits = 0;
            m_unicode = 0;
            break;
        default:
            m_state = State::failed;
        }
        return false;
    }
    if (character == u'\\') {
        m_escaped = true;
        return false;
    }
    // Only an unescaped quote gets here, since the escape branch above takes \" first.
    if (character == u'"')
        return true;
    m_text.append(character);
    return false;
}

bool GrowingJsonObject::finishRawValue()
{
    // Numbers, literals, nested objects and arrays are whole here; the
    // document parser reads them inside an array.
    QJsonParseError error;
    const QJsonDocument document
        = QJsonDocument::fromJson(QStringLiteral("[%1]").arg(m_text).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        m_state = State::failed;
        return false;
    }
    m_text.clear();
    return insert(document.array().at(0));
}

bool GrowingJsonObject::insert(const QJsonValue &value)
{
    // Counted as read, so that a key written again and again counts each time.
    if (++m_propertiesRead > propertyLimit) {
        m_state = State::failed;
        return false;
    }
    // A key written twice keeps its later value.
    m_object.insert(m_key, value);
    m_state = State::afterValue;
    return true;
}

bool GrowingJsonObject::read(QChar character)
{
    switch (m_state) {
    case State::beforeObject:
        if (character == u'{')
            m_state = State::beforeKey;
        return false;
    case State::beforeKey:
        if (growingJsonSpace(character))
            return false;
        // This state also follows a comma, so a closing brace passes only while no property was
        // read: {} is complete, but {"a":1,} fails.
        if (character == u'"') {
            m_text.clear();
            m_state = State::inKey;
        } else if (character == u'}' && m_object.isEmpty()) {
            m_state = State::done;
        } else {
            m_state = State::failed;
        }
        return false;
    case State::inKey:
        if (readStringCharacter(character) && m_state != State::failed) {
            m_key = std::exchange(m_text, QString());
            m_state = State::afterKey;
        }
        return false;
    case State::afterKey:
        if (character == u':')
            m_state = State::beforeValue;
        else if (!growingJsonSpace(character))
            m_state = State::failed;
        return false;
    case State::beforeValue:
        if (growingJsonSpace(character))
            return false;
        m_text.clear();
        if (character == u'"') {
            m_state = State::inString;
            return false;
        }
        if (character == u',' || character == u'}' || character == u']' || character == u':') {
            m_state = State::failed;
            return false;
        }
        m_state = State::inRaw;
        m_rawDepth = 0;
        m_rawInString = false;
        m_rawEscaped = false;
        // The character that starts the value is part of it, so it is read again under the new
        // state, where an opening bracket also counts towards the depth.
        return read(character);
    case State::inString:
        if (readStringCharacter(character) && m_state != State::failed)
            return insert(std::exchange(m_text, QString()));
        return false;
    case State::inRaw:
        // Brackets and commas inside a nested string are only text, so {"x":"}"} does not end at
        // its first closing brace; the escape flag keeps \" from closing the string.
        if (m_rawInString) {
            if (m_rawEscaped)
                m_rawEscaped = false;
            else if (character == u'\\')
                m_rawEscaped = true;
            else if (character == u'"')
                m_rawInString = false;
            m_text.append(character);
            return false;
        }
        // A bare value has no end mark of its own: 12 could still become 123. In {"a":12} the
        // brace ends it, 12 is inserted, and the brace is then read again to close the object.
        if (m_rawDepth == 0 && (character == u',' || character == u'}' || growingJsonSpace(character))) {
            const bool readable = finishRawValue();
            return read(character) || readable;
        }
        if (character == u'"')
            m_rawInString = true;
        else if (character == u'{' || character == u'[')
            ++m_rawDepth;
        else if (character == u'}' || character == u']')
            --m_rawDepth;
        // Only a ] takes the depth below zero, as in 1], because a } at depth 0 has already ended
        // the value above.
        if (m_rawDepth < 0) {
            m_state = State::failed;
            return false;
        }
        m_text.append(character);
        // A nested value is readable once its brackets close.
        if (m_rawDepth == 0 && (character == u'}' || character == u']'))
            return finishRawValue();
        return false;
    case State::afterValue:
        if (character == u',')
            m_state = State::beforeKey;
        else if (character == u'}')
            m_state = State::done;
        else if (!growingJsonSpace(character))
            m_state = State::failed;
        return false;
    case State::done:
    case State::failed:
        return false;
    }
    return false;
}

} // namespace nemba
