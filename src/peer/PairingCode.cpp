/*
 * Builds and reads the text of a pairing code: a prefix, then fields separated by '$', with t= for
 * the ticket, s= for the Base64 secret and an optional n= for the Base64 computer name. parse
 * answers malformed input with NotAPairingCode. Names are cleaned and shortened on the writing
 * side, in pairingCodeName, while parse keeps a decoded name as it stands.
 */
#include "PairingCode.h"

#include "EndpointTicket.h"
#include "OvriError.h"

#include "foundation/text/Utf8.h"

#include <QTextBoundaryFinder>

namespace nemba {

namespace {

const QString codePrefix = QStringLiteral("nemba-pair:");
constexpr qsizetype maximumNameBytes = 64;

QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Padded standard Base64 with nothing else in it, in its one canonical spelling.
std::optional<QByteArray> strictBase64(QStringView text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    for (const QChar c : text) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
    }
    const QByteArray encoded = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again catches spellings that differ only in unused bits: "QR==" stands for the same
    // byte as "QQ==", and only the latter is accepted.
    if (!decoded || decoded.decoded.toBase64() != encoded)
        return std::nullopt;
    return decoded.decoded;
}

bool isWhitespaceCharacter(QStringView character)
{
    const QList<uint> scalars = character.toUcs4();
    return !scalars.isEmpty() && QChar::isSpace(char32_t(scalars.constFirst()));
}

// Calls `visit` with each user-perceived character of `text`.
template<typename Visit>
void forEachCharacter(const QString &text, Visit visit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        // A visitor that returns false ends the walk early.
        if (!visit(QStringView(text).sliced(start, end - start)))
            return;
        start = end;
    }
}

} // namespace

QString NotAPairingCode::description() const
{
    return QStringLiteral("This is not a Nemba pairing code.");
}

PairingCode PairingCode::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!trimmed.startsWith(codePrefix))
        throw NotAPairingCode();
    std::optional<QString> ticket;
    std::optional<QByteArray> secret;
    std::optional<QString> name;
    bool sawName = false;
    for (const QStringView field : QStringView(trimmed).sliced(codePrefix.size()).split(QLatin1Char('$'))) {
        // The clamp keeps sliced in range for fields shorter than two characters, such as the
        // empty one in "$$". Fields with an unknown prefix are skipped.
        const QStringView value = field.sliced(std::min<qsizetype>(2, field.size()));
        if (field.startsWith(QLatin1String("t="))) {
            if (ticket)
                throw NotAPairingCode();
            ticket = value.toString();
        } else if (field.startsWith(QLatin1String("s="))) {
            if (secret)
                throw NotAPairingCode();
            secret = strictBase64(value);
            // An empty value is valid Base64, so the empty secret has to be refused separately.
            if (!secret || secret->isEmpty())
                throw NotAPairingCode();
        } else if (field.startsWith(QLatin1String("n="))) {
            if (sawName)
                throw NotAPairingCode();
            // Tracked apart from name, because an empty n= leaves name unset and a second n= must
            // still be refused.
            sawName = true;
            const auto bytes = strictBase64(value);
            if (!bytes)
                throw NotAPairingCode();
            name = strictUtf8Decoded(*bytes);
            if (!name)
                throw NotAPairingCode();
            if (name->isEmpty())
                name.reset();
        }
    }
    if (!ticket || !secret)
        throw NotAPairingCode();
    // Parsed only to check the ticket; the text itself is what gets returned.
    try {
        (void)ovri::EndpointTicket::from_string(*ticket);
    } catch (const ovri::OvriError &) {
        throw NotAPairingCode();
    }
    return PairingCode{*ticket, *secret, name};
}

QString pairingCode(const QString &ticket, const QByteArray &secret, const std::optional<QString> &computerName)
{
    QString code = codePrefix + QLatin1String("t=") + ticket + QLatin1String("$s=") + base64(secret);
    if (const auto name = pairingCodeName(computerName))
        code += QLatin1String("$n=") + base64(name->toUtf8());
    return code;
}

// Returns none when nothing visible is left, and pairingCode then omits the n= field.
std::optional<QString> pairingCodeName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    QString visible;
    forEachCharacter(*name, [&visible](QStringView character) {
        // Whitespace is tested first because a tab is also a control character: "My\tPC" becomes
        // "My PC", not "MyPC".
        if (isWhitespaceCharacter(character))
            visible += QLatin1Char(' ');
        else if (hasVisibleScalar(character))
            visible += character;
        return true;
    });
    const QString collapsed = visible.split(QLatin1Char(' '), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    if (collapsed.isEmpty())
        return std::nullopt;
    QString cut;
    qsizetype bytes = 0;
    forEachCharacter(collapsed, [&](QStringView character) {
        // Counts UTF-8 bytes but cuts between whole characters: of 22 three-byte characters, 21
        // fit in 63 bytes and the last would reach 66.
        bytes += character.toUtf8().size();
        if (bytes > maximumNameBytes)
            return false;
        cut += character;
        return true;
    });
    // The cut can fall just after a space. A first character longer than the limit leaves nothing,
    // which also means no name.
    cut = cut.trimmed();
    if (cut.isEmpty())
        return std::nullopt;
    return cut;
}

// One scalar outside the control, format and private-use categories is enough, so an emoji
// sequence containing joiners is kept whole. Empty input gives false.
bool hasVisibleScalar(QStringView character)
{
    for (const uint scalar : character.toUcs4()) {
        switch (QChar::category(char32_t(scalar))) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_PrivateUse:
            break;
        default:
            return true;
        }
    }
    return false;
}

} // namespace nemba
