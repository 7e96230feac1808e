/*
 * Builds the text of the library's exceptions. OvriError::description joins the kind's name with
 * both messages, each passed through quotedDebugText, so the result stays on one line even when a
 * message holds line feeds or quotes.
 */
#include "OvriError.h"

namespace nemba::ovri {

QString kindName(OvriErrorKind kind)
{
    switch (kind) {
    case OvriErrorKind::InvalidInput: return QStringLiteral("InvalidInput");
    case OvriErrorKind::Bind: return QStringLiteral("Bind");
    case OvriErrorKind::Connect: return QStringLiteral("Connect");
    case OvriErrorKind::Connection: return QStringLiteral("Connection");
    case OvriErrorKind::Alpn: return QStringLiteral("Alpn");
    case OvriErrorKind::KeyParsing: return QStringLiteral("KeyParsing");
    case OvriErrorKind::TicketParsing: return QStringLiteral("TicketParsing");
    case OvriErrorKind::Relay: return QStringLiteral("Relay");
    case OvriErrorKind::Stream: return QStringLiteral("Stream");
    case OvriErrorKind::Datagram: return QStringLiteral("Datagram");
    case OvriErrorKind::Callback: return QStringLiteral("Callback");
    case OvriErrorKind::Closed: return QStringLiteral("Closed");
    case OvriErrorKind::Timeout: return QStringLiteral("Timeout");
    // Internal leaves the switch and shares the final return, so a number outside the enum also
    // reads "Internal".
    case OvriErrorKind::Internal: break;
    }
    return QStringLiteral("Internal");
}

// The message is copied into the first field and only then moved into the second. This relies on
// m_message being declared before m_debugMessage; swapping the declarations would copy from a
// moved-from string.
OvriError::OvriError(OvriErrorKind kind, QString message)
    : m_kind(kind)
    , m_message(message)
    , m_debugMessage(std::move(message))
{
}

OvriError::OvriError(OvriErrorKind kind, QString message, QString debugMessage)
    : m_kind(kind)
    , m_message(std::move(message))
    , m_debugMessage(std::move(debugMessage))
{
}

QString OvriError::description() const
{
    // Passing the three texts in one arg() call substitutes them in a single pass, so a "%2"
    // inside a message stays as it is. Chained calls would replace it.
    return QStringLiteral("OvriError { kind: %1, message: %2, debug_message: %3 }")
        .arg(kindName(m_kind), quotedDebugText(m_message), quotedDebugText(m_debugMessage));
}

QString CallbackError::description() const
{
    return QStringLiteral("OvriLib.CallbackError.Error");
}

BindingInternalError::BindingInternalError(QString text)
    : m_text(std::move(text))
{
}

QString quotedDebugText(const QString &text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"': quoted += QLatin1String("\\\""); break;
        case '\\': quoted += QLatin1String("\\\\"); break;
        case '\n': quoted += QLatin1String("\\n"); break;
        case '\r': quoted += QLatin1String("\\r"); break;
        case '\t': quoted += QLatin1String("\\t"); break;
        case '\0': quoted += QLatin1String("\\0"); break;
        default:
            if (c.category() == QChar::Other_Control)
                quoted += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
            else
                quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    return quoted;
}

} // namespace nemba::ovri
