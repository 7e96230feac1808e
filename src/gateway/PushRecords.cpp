/*
 * Holds the text and address helpers for turn-completion pushes, along with the log wording for
 * their results. The reply budget is measured from an encoded content whose body is still empty,
 * and the truncation functions cut text to such a limit in UTF-8 bytes. pushTextTruncated builds
 * on pushTextPrefix, so both cut at the same character boundaries.
 */
#include "PushRecords.h"

#include <QTextBoundaryFinder>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcGatewayPush, "gateway.push")

QString TurnCompletionPushResult::text() const
{
    switch (kind) {
    case Kind::sent:
        return QStringLiteral("sent: ") + outcome.text();
    case Kind::skippedNoRegistration:
        return QStringLiteral("skipped, not registered");
    case Kind::skippedNoGrant:
        return QStringLiteral("skipped, no grant");
    case Kind::sendFailed:
        break;
    }
    return QStringLiteral("send failed");
}

QString pushTextPrefix(const QString &text, qsizetype limit)
{
    if (text.toUtf8().size() <= limit)
        return text;
    // Cuts fall between graphemes, not code points: with a limit of 5, "ab" followed by a
    // thumbs-up with a skin tone (8 bytes) gives "ab", not a thumb without its tone.
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    qsizetype bytes = 0;
    for (qsizetype next = boundaries.toNextBoundary(); next != -1; next = boundaries.toNextBoundary()) {
        bytes += text.mid(taken, next - taken).toUtf8().size();
        if (bytes > limit)
            break;
        taken = next;
    }
    return text.left(taken);
}

QString pushTextTruncated(const QString &text, qsizetype limit)
{
    const QString cut = pushTextPrefix(text, limit);
    if (cut == text)
        return cut;
    // The ellipsis takes 3 bytes in UTF-8. "abcdefgh" with a limit of 6 is first cut to "abcdef",
    // then to "abc", and ends as "abc…", again 6 bytes. With a limit of 3 nothing would remain
    // before the ellipsis, so "abc" is returned without one.
    const QString shorter = pushTextPrefix(cut, limit - 3);
    if (shorter.isEmpty())
        return cut;
    return shorter + QChar(0x2026);
}

qsizetype pushReplyBudget(const PushNotificationContent &skeleton)
{
    QByteArray encoded;
    try {
        encoded = encodeJson(skeleton);
    } catch (const std::exception &) {
        logError(QStringLiteral("push content skeleton failed to encode; the reply will be empty"), lcGatewayPush());
        return 0;
    }
    if (encoded.size() >= pushContentCeiling) {
        logError(QStringLiteral("push content's chat identity and title alone exceed the pad ceiling — no reply will fit"),
                 lcGatewayPush());
        return 0;
    }
    // A quote or line feed doubles to two bytes when escaped, hence the halving. A skeleton of 120
    // bytes leaves (1,020 - 120) / 2 = 450.
    return (pushContentCeiling - encoded.size()) / 2;
}

std::optional<std::pair<QString, quint16>> endpointHostPort(const QString &address)
{
    const QString text = address.contains(QStringLiteral("://")) ? address : QStringLiteral("http://") + address;
    const QUrl url(text, QUrl::StrictMode);
    // QUrl reports -1 when no port is written, so an address that relies on its scheme's default
    // port is refused.
    if (!url.isValid() || url.host().isEmpty() || url.port() < 0 || url.port() > 65'535)
        return std::nullopt;
    return std::pair(url.host(), quint16(url.port()));
}

QString removingControlCharacters(const QString &text)
{
    std::u32string kept;
    for (const char32_t scalar : text.toStdU32String()) {
        // Works on whole code points and drops only the control category; format characters such
        // as the zero-width joiner stay, which keeps joined emoji intact.
        const bool control = QChar::category(scalar) == QChar::Other_Control;
        if (!control || scalar == U'\t' || scalar == U'\n' || scalar == U'\r')
            kept += scalar;
    }
    return QString::fromStdU32String(kept);
}

} // namespace nemba
