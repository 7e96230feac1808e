#pragma once

#include "foundation/system/NembaError.h"

#include <QString>

#include <optional>

namespace nemba {

// A chunked frame that broke the rules; it ends the connection. Every case
// reads the same to the user.
class OmpRpcFramingError : public NembaError
{
public:
    enum class Kind { chunkInterleaved, chunkInterrupted, chunkCorrupt, chunkTooLarge, chunkNotUTF8 };

    explicit OmpRpcFramingError(Kind kind)
        : m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString description() const override;

    friend bool operator==(const OmpRpcFramingError &a, const OmpRpcFramingError &b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

// omp refused a request: its reply said "success": false.
class OmpRpcError : public NembaError
{
public:
    OmpRpcError(QString message, std::optional<QString> code)
        : m_message(std::move(message))
        , m_code(std::move(code))
    {
    }

    [[nodiscard]] const QString &message() const { return m_message; }
    [[nodiscard]] const std::optional<QString> &code() const { return m_code; }
    [[nodiscard]] QString description() const override { return m_message; }

    friend bool operator==(const OmpRpcError &a, const OmpRpcError &b)
    {
        return a.m_message == b.m_message && a.m_code == b.m_code;
    }

private:
    QString m_message;
    std::optional<QString> m_code;
};

// Why a call on the connection got no answer.
class OmpRpcConnectionError : public NembaError
{
public:
    enum class Kind { timedOut, unattributed, disconnected, closed };

    // `command` is the request's command, or "ready" for the ready wait.
    [[nodiscard]] static OmpRpcConnectionError timedOut(QString command) { return {Kind::timedOut, std::move(command)}; }
    // An id-less reply was taken as this request's; `command` is the reply's.
    [[nodiscard]] static OmpRpcConnectionError unattributed(QString command)
    {
        return {Kind::unattributed, std::move(command)};
    }
    [[nodiscard]] static OmpRpcConnectionError disconnected() { return {Kind::disconnected, QString()}; }
    [[nodiscard]] static OmpRpcConnectionError closed() { return {Kind::closed, QString()}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The command of timedOut and unattributed; empty otherwise.
    [[nodiscard]] const QString &command() const { return m_command; }
    [[nodiscard]] QString description() const override;

    friend bool operator==(const OmpRpcConnectionError &a, const OmpRpcConnectionError &b)
    {
        return a.m_kind == b.m_kind && a.m_command == b.m_command;
    }

private:
    OmpRpcConnectionError(Kind kind, QString command)
        : m_kind(kind)
        , m_command(std::move(command))
    {
    }

    Kind m_kind;
    QString m_command;
};

} // namespace nemba
