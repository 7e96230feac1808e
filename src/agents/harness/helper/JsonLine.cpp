/*
 * Walks one line of JSON with a cursor, copying only the few members the caller asked for and
 * checking the syntax of all the rest. `JsonLine::read` sets up a slot per wanted member and runs
 * a `Reader` over the line; the reader's methods call one another down the nesting and give up
 * with false at the first thing they will not take. Text without escapes stays a view into the
 * line, while text with escapes is decoded into `m_decoded`, which the texts of one read share.
 * `appendJsonString` goes the other way, escaping text for output.
 */
#include "JsonLine.h"

#include <array>

namespace nemba::agent {

namespace {

// The slots lie in a fixed array on the stack of `read`, so a longer list of wanted members is
// refused there.
constexpr std::size_t wantedLimit = 8;
// Longer numbers are left to the full parser, which knows how far a double goes.
constexpr qsizetype numberLimit = 40;

// What the reader notes about the wanted member of the same index, beside its public `Value`: the
// marks that catch duplicates, and where its decoded text lies.
struct Slot
{
    bool seen = false;
    // Its object was met (a second one would be a duplicate).
    bool withinSeen = false;
    // An offset into the decoded buffer, not a pointer, since a later append may move the buffer.
    // -1 means the text needed no decoding; 0 is a real position.
    qsizetype decodedAt = -1;
    qsizetype decodedSize = 0;
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Writes one code point as one to four bytes: U+00E9 becomes C3 A9, U+20AC becomes E2 82 AC,
// U+1F600 becomes F0 9F 98 80. It checks nothing itself; `escape` has already refused lone
// surrogates, and a pair cannot go past U+10FFFF.
void appendUtf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out.push_back(char(code));
    } else if (code < 0x800) {
        out.push_back(char(0xC0 | (code >> 6)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(char(0xE0 | (code >> 12)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (code >> 18)));
        out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(char(0x80 | (code & 0x3F)));
    }
}

// A reader for a single pass: `m_p` only moves forward, and each method leaves it just behind what
// it has read. After a false the cursor and the values are left half done, so false has to be
// handed up at once.
class Reader
{
public:
    Reader(QByteArrayView line, std::span<const JsonLine::Wanted> wanted, std::span<JsonLine::Value> values,
           std::span<Slot> slots, std::string &decoded)
        : m_p(line.data())
        , m_end(line.data() + line.size())
        , m_wanted(wanted)
        , m_values(values)
        , m_slots(slots)
        , m_decoded(decoded)
    {
    }

    // The object must fill the line: after its closing brace only white space may follow, so `{}
    // {}` is refused.
    bool line()
    {
        space();
        if (m_p == m_end || *m_p != '{' || !object(1, {}, true))
            return false;
        space();
        return m_p == m_end;
    }

private:
    void space()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    // Skips white space on both sides, so after the colon the cursor already stands on the first
    // byte of the value.
    bool expect(char c)
    {
        space();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        space();
        return true;
    }

    // At '{' or '[': the items up to `close`, each read by `item`.
    template<typename Item>
    bool items(char close, const Item &item)
    {
        ++m_p;
        space();
        if (m_p != m_end && *m_p == close) {
            ++m_p;
            return true;
        }
        // An item is required after each comma, which is how `[1,]` fails: the closing bracket is
        // then read as a value and is not one. The check for `close` or a comma also catches
        // leftovers of the item before, such as the 1 in `01` or the x in `truex`.
        while (true) {
            if (!item())
                return false;
            space();
            if (m_p == m_end)
                return false;
            if (*m_p == close) {
                ++m_p;
                return true;
            }
            if (*m_p != ',')
                return false;
            ++m_p;
            space();
        }
    }

    // At '{'. Matching, its members are compared with the wanted ones `within` it.
    bool object(int depth, QByteArrayView within, bool matching)
    {
        // The line's own object has depth 1, so 32 levels are read and the 33rd is refused. This
        // bounds the recursion, and with it the stack a line can use.
        if (depth > JsonLine::depthLimit)
            return false;
        return items('}', [&] {
            QByteArrayView key;
            if (!this->key(key) || !expect(':'))
                return false;
            int slot = -1;
            bool holdsWanted = false;
            // At the top level `within` is empty, so a key can be a wanted member or the name of
            // an object that holds some. With {"delta", "text"} wanted, the key `delta` sets
            // `holdsWanted`, and its object is read with `within` as "delta", where the key `text`
            // gives the slot.
            if (matching) {
                for (std::size_t i = 0; i < m_wanted.size(); ++i) {
                    if (m_wanted[i].within == within && m_wanted[i].name == key)
                        slot = int(i);
                    if (within.isEmpty() && !m_wanted[i].within.isEmpty() && m_wanted[i].within == key) {
                        // Several wanted members may share one object; each has its own mark, so
                        // the object's first appearance sets them all and a second one fails.
                        if (std::exchange(m_slots[i].withinSeen, true))
                            return false;
                        holdsWanted = true;
                    }
                }
            }
            if (slot >= 0 && std::exchange(m_slots[std::size_t(slot)].seen, true))
                return false;
            // If the member holds something other than an object, it is read as a plain value and
            // the members wanted within it stay `missing`.
            if (holdsWanted && m_p != m_end && *m_p == '{')
                return object(depth + 1, key, true);
            return value(depth + 1, slot);
        });
    }

    bool array(int depth)
    {
        if (depth > JsonLine::depthLimit)
            return false;
        return items(']', [&] { return value(depth + 1, -1); });
    }

    void found(int slot, JsonLine::Kind kind)
    {
        if (slot >= 0)
            m_values[std::size_t(slot)].kind = kind;
    }

    bool value(int depth, int slot)
    {
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '"':
            return string(slot);
        case '{':
            found(slot, JsonLine::Kind::object);
            // Without matching, members further down are checked for syntax only, so a deeper one
            // of the same name cannot fill a slot.
            return object(depth, {}, false);
        case '[':
            found(slot, JsonLine::Kind::array);
            return array(depth);
        case 't':
            found(slot, JsonLine::Kind::trueValue);
            return word("true");
        case 'f':
            found(slot, JsonLine::Kind::falseValue);
            return word("false");
        case 'n':
            found(slot, JsonLine::Kind::null);
            return word("null");
        default:
            found(slot, JsonLine::Kind::number);
            return number();
        }
    }

    bool word(QByteArrayView expected)
    {
        if (m_end - m_p < expected.size() || QByteArrayView(m_p, expected.size()) != expected)
            return false;
        m_p += expected.size();
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?; an exponent is left to the full parser.
    bool number()
    {
        const char *start = m_p;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end || *m_p < '0' || *m_p > '9')
            return false;
        if (*m_p == '0') {
            ++m_p;
        } else {
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (m_p == m_end || *m_p < '0' || *m_p > '9')
                return false;
            while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E'))
            return false;
        // The length counts the sign and the point too. The digits are not converted; a wanted
        // number yields only its kind.
        return m_p - start <= numberLimit;
    }

    // A key without escapes (one with them is left to the full parser).
    bool key(QByteArrayView &key)
    {
        if (m_p == m_end || *m_p != '"')
            return false;
        const char *start = ++m_p;
        while (m_p != m_end) {
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                key = QByteArrayView(start, m_p - start);
                ++m_p;
                return true;
            }
            if (c < 0x20 || c == '\\')
                return false;
            if (c >= 0x80) {
                if (!utf8())
                    return false;
            } else {
                ++m_p;
            }
        }
        return false;
    }

    // At '"': a string, its text kept for a wanted slot.
    bool string(int slot)
    {
        const bool keep = slot >= 0;
        const char *start = ++m_p;
        qsizetype decodedAt = -1;
        while (true) {
            if (m_p == m_end)
                return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"')
                break;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                // Copying starts at the first escape: the text up to it is taken over in one go,
                // and from then on each character is appended. For `a\nb` the buffer gets "a", the
                // line break and "b", three bytes. Strings nobody wants are checked but not
                // copied.
                if (keep && decodedAt < 0) {
                    decodedAt = qsizetype(m_decoded.size());
                    m_decoded.append(start, std::size_t(m_p - start));
                }
                if (!escape(keep))
                    return false;
                continue;
            }
            const char *character = m_p;
            if (c >= 0x80) {
                if (!utf8())
                    return false;
            } else {
                ++m_p;
            }
            if (decodedAt >= 0)
                m_decoded.append(character, std::size_t(m_p - character));
        }
        const char *finish = m_p++;
        if (!keep)
            return true;
        JsonLine::Value &value = m_values[std::size_t(slot)];
        value.kind = JsonLine::Kind::string;
        if (decodedAt < 0) {
            // This view points into the line itself, so the caller's bytes have to outlive the use
            // of the text.
            value.text = QByteArrayView(start, finish - start);
        } else {
            m_slots[std::size_t(slot)].decodedAt = decodedAt;
            m_slots[std::size_t(slot)].decodedSize = qsizetype(m_decoded.size()) - decodedAt;
        }
        return true;
    }

    // Four hexadecimal digits after "\u".
    bool unit(char16_t &unit)
    {
        // Checks the backslash and the u as well, because `escape` calls this a second time for
        // the low half of a pair, where anything might follow.
        if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u')
            return false;
        int code = 0;
        for (int i = 2; i < 6; ++i) {
            const int digit = hexDigit(m_p[i]);
            if (digit < 0)
                return false;
            code = code * 16 + digit;
        }
        unit = char16_t(code);
        m_p += 6;
        return true;
    }

    // At '\\'.
    bool escape(bool keep)
    {
        if (m_end - m_p < 2)
            return false;
        char plain = 0;
        switch (m_p[1]) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
            char16_t first = 0;
            if (!unit(first))
                return false;
            char32_t code = first;
            if (first >= 0xDC00 && first < 0xE000)
                return false;
            if (first >= 0xD800 && first < 0xDC00) {
                char16_t second = 0;
                if (!unit(second) || second < 0xDC00 || second >= 0xE000)
                    return false;
                // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                code = 0x10000 + ((char32_t(first) - 0xD800) << 10) + (char32_t(second) - 0xDC00);
            }
            if (keep)
                appendUtf8(m_decoded, code);
            return true;
        }
        default:
            return false;
        }
        m_p += 2;
        if (keep)
            m_decoded.push_back(plain);
        return true;
    }

    // One well-formed UTF-8 character of two to four bytes: no overlong
    // form, no surrogate, nothing past U+10FFFF.
    bool utf8()
    {
        const auto lead = static_cast<unsigned char>(*m_p);
        int more = 0;
        // Only the first byte after the lead has a narrower range, and that keeps out the bad
        // forms: E0 needs at least A0 (U+0800), ED at most 9F (U+D7FF), F0 at least 90 (U+10000),
        // F4 at most 8F (U+10FFFF). C0 and C1 could only begin overlong forms and are no leads
        // here.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (m_end - m_p <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            const auto next = static_cast<unsigned char>(m_p[i]);
            if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
                return false;
        }
        m_p += more + 1;
        return true;
    }

    const char *m_p;
    const char *m_end;
    std::span<const JsonLine::Wanted> m_wanted;
    std::span<JsonLine::Value> m_values;
    std::span<Slot> m_slots;
    std::string &m_decoded;
};

} // namespace

bool JsonLine::read(QByteArrayView line, std::span<const Wanted> wanted, std::span<Value> values)
{
    Q_ASSERT(values.size() == wanted.size() && wanted.size() <= wantedLimit);
    // Repeats the assertion, which is gone in release builds, because the slots and values are
    // indexed without further checks.
    if (values.size() != wanted.size() || wanted.size() > wantedLimit)
        return false;
    std::array<Slot, wantedLimit> slots{};
    for (Value &value : values)
        value = Value{};
    // Ends the life of decoded texts from the read before. The values are reset first, but a read
    // that returns false may leave some filled, so they count only after true.
    m_decoded.clear();
    Reader reader(line, wanted, values, std::span<Slot>(slots.data(), wanted.size()), m_decoded);
    if (!reader.line())
        return false;
    // Decoded texts are placed once all are in: the buffer may have moved.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (slots[i].decodedAt >= 0)
            values[i].text = QByteArrayView(m_decoded.data() + slots[i].decodedAt, slots[i].decodedSize);
    }
    return true;
}

void appendJsonString(QByteArray &out, QByteArrayView utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    const char *run = utf8.data();
    const char *const end = utf8.data() + utf8.size();
    // Bytes that need no escape gather in a run, which is appended whole when an escape interrupts
    // it or the text ends: `a"b` goes out as a, then \", then b.
    for (const char *p = run; p != end; ++p) {
        // Unsigned, so that the bytes of UTF-8 characters from 0x80 up are not taken for control
        // characters; they go out unchanged.
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, p - run);
        run = p + 1;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(escaped, sizeof(escaped));
            break;
        }
        }
    }
    out.append(run, end - run);
}

} // namespace nemba::agent
