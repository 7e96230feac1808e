#pragma once

#include "CredentialStore.h"

namespace nemba {

// The test host's credential store: keeps nothing. Every read finds nothing,
// every write and delete succeeds.
class TestCredentialStore final : public CredentialStore
{
public:
    [[nodiscard]] bool answersAtOnce() const override { return true; }

protected:
    CredentialRead readItem(const QString &) override { return CredentialRead::missing(); }
    bool writeItem(const QString &, const QString &) override { return true; }
    bool deleteItem(const QString &) override { return true; }
};

} // namespace nemba
