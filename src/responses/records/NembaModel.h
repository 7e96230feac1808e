#pragma once

#include "BackendModel.h"
#include "foundation/data/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// One model an agent offers. Only "id" and "name" are required; the defaulted
// keys read a missing or null value as their default and are always written.
struct NembaModel
{
    QString id;
    QString name;
    // A provider id.
    std::optional<QString> provider;
    // The provider's display name.
    std::optional<QString> providerName;
    bool available = true;
    QStringList reasoningEfforts;
    bool reasoningEffortsAreExact = false;

    // Named by its display name; no availability hint.
    [[nodiscard]] BackendModel backendModel() const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaModel fromJson(const JsonNode &node);

    friend bool operator==(const NembaModel &, const NembaModel &) = default;
};

} // namespace nemba
