/*
 * Declares the draft record that carries a routine's settings between JSON and the back-end draft,
 * holding the timing in its API form.
 */
#pragma once

#include "NembaRoutineTiming.h"

#include "BackendRoutineDraft.h"

#include <QString>

#include <optional>

namespace nemba {

// The body of a routine create or edit; converts field for field.
struct NembaRoutineDraft
{
    QString name;
    std::optional<QString> description;
    QString prompt;
    NembaRoutineTiming timing;
    // False applies to a default-built draft; fromJson() requires the key and so does not rely on
    // it.
    bool enabled = false;
    std::optional<QString> originSessionID;

    [[nodiscard]] BackendRoutineDraft backendDraft() const;
    [[nodiscard]] static NembaRoutineDraft fromBackend(const BackendRoutineDraft &draft);

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static NembaRoutineDraft fromJson(const JsonNode &node);

    friend bool operator==(const NembaRoutineDraft &, const NembaRoutineDraft &) = default;
};

} // namespace nemba
