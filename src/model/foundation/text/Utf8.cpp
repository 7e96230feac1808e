/*
 * Decodes UTF-8 all or nothing.
 */
#include "Utf8.h"

#include <QStringDecoder>

namespace nemba {

std::optional<QString> strictUtf8Decoded(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError() has to be asked after it.
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

} // namespace nemba
