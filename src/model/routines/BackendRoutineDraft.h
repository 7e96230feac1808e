#pragma once

#include "BackendRoutineTiming.h"

#include <QString>

#include <optional>

namespace nemba {

// What the editor asks a back end to create, or to set on an existing routine.
struct BackendRoutineDraft
{
    QString name;
    std::optional<QString> description;
    QString prompt;
    BackendRoutineTiming timing = BackendRoutineTiming::other(QString());
    bool isEnabled = false;
    // The session whose chat receives the answers; none when no chat was chosen.
    std::optional<QString> originSessionID;

    friend bool operator==(const BackendRoutineDraft &a, const BackendRoutineDraft &b);
};

[[nodiscard]] size_t qHash(const BackendRoutineDraft &draft, size_t seed = 0);

} // namespace nemba
