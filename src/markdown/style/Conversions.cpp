/*
 * Converts between colours and hexadecimal text, and turns loosely written link text into a URL.
 * Both hex directions put alpha first, so the forms that hexString writes can be read back by
 * colorFromHex. Link text goes through strictURL after each repair step, and the first form it
 * accepts wins. Which schemes may be opened is a separate question that lenientURL does not ask.
 */
#include "Conversions.h"

#include "foundation/text/Text.h"

#include <cmath>

namespace nemba {

namespace {

// Rounds to the nearest step instead of cutting off: 0.5 gives 127.5 and so 128, or 80 in hex.
int component(float value)
{
    return int(std::lround(double(value) * 255.0));
}

std::optional<QUrl> strictURL(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    // StrictMode still lets through characters a URL may not hold literally,
    // and square brackets outside an IPv6 host.
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    qsizetype authorityEnd = -1;
    if (schemeEnd >= 0) {
        authorityEnd = schemeEnd + 3;
        while (authorityEnd < text.size() && text[authorityEnd] != u'/' && text[authorityEnd] != u'?' && text[authorityEnd] != u'#')
            ++authorityEnd;
    }
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const ushort u = c.unicode();
        if (u <= 0x20 || u == 0x7F || c.isSpace() || c == u'"' || c == u'<' || c == u'>' || c == u'\\' || c == u'^'
            || c == u'`' || c == u'{' || c == u'|' || c == u'}')
            return std::nullopt;
        if ((c == u'[' || c == u']') && !(schemeEnd >= 0 && i > schemeEnd + 2 && i < authorityEnd))
            return std::nullopt;
    }
    return url;
}

} // namespace

QString hexString(const QColor &color, bool includingAlpha)
{
    const QColor rgb = color.toRgb();
    if (!rgb.isValid())
        return QStringLiteral("#000000");
    const int r = component(rgb.redF());
    const int g = component(rgb.greenF());
    const int b = component(rgb.blueF());
    const int a = component(rgb.alphaF());
    // Translucent colours get their alpha even when it was not asked for, since dropping it would
    // change the colour: half-transparent red becomes "#80FF0000".
    if (includingAlpha || rgb.alphaF() < 1.0f)
        return QString::asprintf("#%02X%02X%02X%02X", a, r, g, b);
    return QString::asprintf("#%02X%02X%02X", r, g, b);
}

std::optional<QColor> colorFromHex(const QString &text)
{
    QString rest = text.trimmed();
    // These removals take out every occurrence, not just a leading one, and so affect the length
    // tested below.
    rest.remove(QLatin1Char('#'));
    rest.remove(QStringLiteral("0x"));
    rest.remove(QStringLiteral("0X"));
    if (rest.isEmpty())
        return std::nullopt;
    // Scan the leading hexadecimal digits; the length that decides the form is
    // the whole remaining text's.
    quint64 value = 0;
    qsizetype digits = 0;
    for (const QChar c : rest) {
        const int digit = QStringView(&c, 1).toInt(nullptr, 16);
        const bool isHex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!isHex)
            break;
        value = value * 16 + quint64(digit);
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    const auto byte = [value](int shift) { return double((value >> shift) & 0xFF) / 255.0; };
    QColor color;
    // "12zzzz" scans to 0x12 but has length six, so it is read as red 0, green 0, blue 0x12.
    // Lengths other than 3, 6 and 8 give no colour, which also covers values too long for 64 bits.
    switch (rest.size()) {
    case 8:
        color.setRgbF(float(byte(16)), float(byte(8)), float(byte(0)), float(byte(24)));
        return color;
    case 6:
        color.setRgbF(float(byte(16)), float(byte(8)), float(byte(0)), 1.0f);
        return color;
    case 3: {
        // Dividing by 15 equals doubling the digit: 8/15 is 0x88/255, so "F80" means the same as
        // "FF8800".
        const auto nibble = [value](int shift) { return float(double((value >> shift) & 0xF) / 15.0); };
        color.setRgbF(nibble(8), nibble(4), nibble(0), 1.0f);
        return color;
    }
    default:
        return std::nullopt;
    }
}

std::optional<QUrl> lenientURL(const QString &text)
{
    // Text that is acceptable as written is returned before any decoding, so its own escapes, such
    // as %20, stay intact.
    if (auto url = strictURL(text))
        return url;
    QString current = text;
    // Peels off up to three layers of percent-encoding, stopping early once decoding fails or
    // changes nothing.
    for (int round = 0; round < 3; ++round) {
        const std::optional<QString> decoded = strictPercentDecoded(current);
        if (!decoded || *decoded == current)
            break;
        if (auto url = strictURL(*decoded))
            return url;
        current = *decoded;
    }
    current.replace(QLatin1Char(' '), QStringLiteral("%20"));
    current.remove(QLatin1Char('\n'));
    current.remove(QLatin1Char('\r'));
    current.remove(QChar(0x2028));
    current.remove(QChar(0x2029));
    current.remove(QLatin1Char('\t'));
    return strictURL(current);
}

// A relative URL has an empty scheme and is therefore refused.
bool isOpenableLinkURL(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid()
        && (scheme == u"http" || scheme == u"https" || scheme == u"mailto" || scheme == u"nemba");
}

} // namespace nemba
