#pragma once

#include "BackendFile.h"

#include <QByteArray>
#include <QString>

#include <exception>

namespace nemba {

// Turns the bytes of a picked file into a file that travels inline. Images must
// decode and are made to fit a byte budget and a pixel budget (longest side):
// one that fits in a common format is kept byte for byte, any other is scaled
// down and re-encoded as JPEG, halving the pixel budget until it fits. Other
// data and SVG pass unchanged. Pure; safe off the main thread.
namespace AttachmentIngest {

class Failure : public std::exception
{
public:
    enum class Kind { notADecodableImage, couldNotFitLimit };

    explicit Failure(Kind kind)
        : m_kind(kind)
    {
    }
    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const char *what() const noexcept override;

private:
    Kind m_kind;
};

// Throws Failure.
[[nodiscard]] BackendFile ingest(const QByteArray &data, const QString &mimeType, const QString &name,
                                 qint64 byteBudget, double pixelBudget);
// "user:" and the first 16 bytes of the SHA-256 digest in lower-case hex.
[[nodiscard]] QString identifier(const QByteArray &data);
// The name with its extension replaced by ".jpg".
[[nodiscard]] QString jpegName(const QString &name);

} // namespace AttachmentIngest

} // namespace nemba
