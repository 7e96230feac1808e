#pragma once

#include "foundation/system/NembaError.h"

#include <QString>

#include <cstdint>

namespace nemba {

// Why a child process started by BackendSpawnCarrier could not run or ended
// badly. It carries no sentence for the user: the back end that owns the
// connection words it. description() is a one-line diagnostic for the log.
//
// Payloads compare by code units: they are paths and bytes from the system,
// where two spellings are two different things.
class BackendSpawnError : public NembaError
{
public:
    enum class Kind { environmentDirectoryMissing, launchFailed, exited, closed };

    // `path` is the missing directory, or empty when the variable itself is absent.
    [[nodiscard]] static BackendSpawnError environmentDirectoryMissing(QString path)
    {
        return {Kind::environmentDirectoryMissing, 0, std::move(path)};
    }
    // `message` is the platform's own description of the failure.
    [[nodiscard]] static BackendSpawnError launchFailed(QString message) { return {Kind::launchFailed, 0, std::move(message)}; }
    // `code` is the exit status, or the signal number when a signal ended the
    // process; `stderr` is the trimmed tail of its standard error.
    [[nodiscard]] static BackendSpawnError exited(std::int32_t code, QString stderr)
    {
        return {Kind::exited, code, std::move(stderr)};
    }
    [[nodiscard]] static BackendSpawnError closed() { return {Kind::closed, 0, QString()}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // environmentDirectoryMissing: the path; empty for other cases.
    [[nodiscard]] QString path() const { return m_kind == Kind::environmentDirectoryMissing ? m_text : QString(); }
    // launchFailed: the platform's message; empty for other cases.
    [[nodiscard]] QString message() const { return m_kind == Kind::launchFailed ? m_text : QString(); }
    // exited: the status or signal number; 0 for other cases.
    [[nodiscard]] std::int32_t code() const { return m_code; }
    // exited: the standard-error tail; empty for other cases.
    [[nodiscard]] QString stderr() const { return m_kind == Kind::exited ? m_text : QString(); }

    // The case and its payload, e.g. `exited(code: 1, stderr: "no config")`.
    [[nodiscard]] QString description() const override;

    friend bool operator==(const BackendSpawnError &a, const BackendSpawnError &b)
    {
        return a.m_kind == b.m_kind && a.m_code == b.m_code && a.m_text == b.m_text;
    }

private:
    BackendSpawnError(Kind kind, std::int32_t code, QString text)
        : m_kind(kind)
        , m_code(code)
        , m_text(std::move(text))
    {
    }

    Kind m_kind;
    std::int32_t m_code;
    QString m_text;
};

} // namespace nemba
