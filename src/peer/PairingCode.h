#pragma once

#include "foundation/system/NembaError.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace nemba {

// The line a device reads to pair with this computer:
// "nemba-pair:t=<ticket>$s=<Base64 secret>[$n=<Base64 of the name's UTF-8>]".
struct PairingCode
{
    QString ticket;
    QByteArray secret;
    std::optional<QString> name;

    friend bool operator==(const PairingCode &, const PairingCode &) = default;

    // Reads a code that another computer shows. Whitespace around it is
    // trimmed; after the exact prefix, "$"-separated fields come in any order
    // and unknown ones are ignored; "t=" and "s=" are required once, "n=" is
    // optional. Base64 must be strict, the ticket must parse and the name must
    // be UTF-8. Anything else throws NotAPairingCode.
    [[nodiscard]] static PairingCode parse(const QString &text);
};

// Whatever is wrong with a text, it is not a pairing code.
class NotAPairingCode final : public NembaError
{
public:
    [[nodiscard]] QString description() const override;
};

// The pairing code for a ticket text, secret and, when it cleans to something,
// this computer's name.
[[nodiscard]] QString pairingCode(const QString &ticket, const QByteArray &secret, const std::optional<QString> &computerName);

// The computer name as the code carries it: whitespace as single spaces,
// characters with nothing visible dropped, at most 64 UTF-8 bytes without
// splitting a character, trimmed. None when nothing is left.
[[nodiscard]] std::optional<QString> pairingCodeName(const std::optional<QString> &name);

// Whether one of the character's scalars is neither a control, a format nor a
// private-use character.
[[nodiscard]] bool hasVisibleScalar(QStringView character);

} // namespace nemba
