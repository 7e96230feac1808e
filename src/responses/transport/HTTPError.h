#pragma once

#include "foundation/system/NembaError.h"

#include <QString>

namespace nemba {

// An endpoint answered with a status outside 200 to 299. Only the HTTP
// transport looks inside it (a 404 on the extension route means "no
// extension"); callers show its description.
class HTTPError : public NembaError
{
public:
    // Noted secrets in `summary` are redacted: the text is shown and stored.
    HTTPError(int status, const QString &summary);

    [[nodiscard]] int status() const { return m_status; }
    // The error message of the reply body, or the body itself shortened, or
    // "Request failed." where the body was not read or not text.
    [[nodiscard]] const QString &summary() const { return m_summary; }

    // A summary that is empty, the status's own name ("Not Found") or a page
    // written for a browser tells a person nothing.
    [[nodiscard]] bool summarySaysNothing() const;
    // 502, 503 or 504: what a proxy answers for a server behind it that does
    // not answer, or a server that cannot serve at all just now.
    [[nodiscard]] bool isUnanswered() const;

    // "HTTP <status>: <summary>", or a sentence of its own for a redirect
    // that was not followed and for a summary that says nothing.
    [[nodiscard]] QString description() const override;

private:
    int m_status;
    QString m_summary;
};

} // namespace nemba
