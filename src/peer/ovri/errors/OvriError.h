#pragma once

#include "foundation/system/NembaError.h"

#include <QString>

#include <cstdint>

namespace nemba::ovri {

// The coarse category of a library failure; the numbers are how a kind crosses
// the library's interface.
enum class OvriErrorKind : std::uint8_t {
    InvalidInput = 1,
    Bind = 2,
    Connect = 3,
    Connection = 4,
    Alpn = 5,
    KeyParsing = 6,
    TicketParsing = 7,
    Relay = 8,
    Stream = 9,
    Datagram = 10,
    Callback = 11,
    Closed = 12,
    Timeout = 13,
    Internal = 14,
};

// The case name, as descriptions write it ("Timeout").
[[nodiscard]] QString kindName(OvriErrorKind kind);

// The library's one declared failure.
class OvriError final : public NembaError
{
public:
    // The library's own checks: the debug message is the message.
    OvriError(OvriErrorKind kind, QString message);
    OvriError(OvriErrorKind kind, QString message, QString debugMessage);

    [[nodiscard]] OvriErrorKind kind() const { return m_kind; }
    [[nodiscard]] bool is_kind(OvriErrorKind kind) const { return m_kind == kind; }
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] QString debug_message() const { return m_debugMessage; }

    // One line written like a record:
    // OvriError { kind: Timeout, message: "…", debug_message: "…" }
    [[nodiscard]] QString description() const override;

private:
    OvriErrorKind m_kind;
    QString m_message;
    QString m_debugMessage;
};

// The one failure a host callback can report to the library.
class CallbackError final : public NembaError
{
public:
    enum class Case : std::uint8_t { Error = 1 };

    [[nodiscard]] Case value() const { return Case::Error; }
    // "OvriLib.CallbackError.Error"
    [[nodiscard]] QString description() const override;
};

// A failure inside the library that its interface does not declare (a broken
// invariant, or a second log installation). It reaches the caller as an
// exception carrying the failure's text; the process is never taken down.
class BindingInternalError final : public NembaError
{
public:
    explicit BindingInternalError(QString text);

    [[nodiscard]] QString text() const { return m_text; }
    [[nodiscard]] QString description() const override { return m_text; }

private:
    QString m_text;
};

// `text` in double quotes with quotes, backslashes and control characters
// written as backslash escapes.
[[nodiscard]] QString quotedDebugText(const QString &text);

} // namespace nemba::ovri
