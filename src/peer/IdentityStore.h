#pragma once

#include "Keychain.h"

#include "foundation/system/NembaError.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace nemba {

class IdentityStoreError final : public NembaError
{
public:
    enum class Kind { unavailable, invalid, notSaved };

    explicit IdentityStoreError(Kind kind)
        : m_kind(kind)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
};

// This computer's one peer identity: the 32-byte secret key its endpoint id
// derives from, kept in the keychain.
class IdentityStore
{
public:
    static inline const QString service = QStringLiteral("com.quellbrook.nemba.identity");
    static inline const QString account = QStringLiteral("ovri-identity-key");
    // Where an older build kept it; moved over, then deleted.
    static inline const QString legacyService = QStringLiteral("com.quellbrook.tarvel");

    explicit IdentityStore(std::shared_ptr<Keychain> keychain);

    // The stored key, the legacy one moved over, or a new one saved first.
    // Blocks on the keychain, so it never runs on the UI thread. A failed read
    // never leads to a new key (unavailable); stored bytes that are no key
    // stay untouched (invalid); a new key that could not be saved is not used
    // (notSaved).
    [[nodiscard]] QByteArray loadOrCreateIdentityKey();

private:
    std::shared_ptr<Keychain> m_keychain;
};

} // namespace nemba
