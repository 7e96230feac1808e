#pragma once

#include "foundation/system/NembaError.h"

#include <QString>

namespace nemba {

// A staged attachment whose file could not be read; carries the file system's
// own message.
class AttachmentReadError : public NembaError
{
public:
    explicit AttachmentReadError(QString message)
        : m_message(std::move(message))
    {
    }

    [[nodiscard]] QString description() const override { return m_message; }

private:
    QString m_message;
};

} // namespace nemba
