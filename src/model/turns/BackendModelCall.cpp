/*
 * Builds the completed phase and compares calls, sending texts through canonicallyEqual, which is
 * why these operators are written out and not defaulted.
 */
#include "BackendModelCall.h"

#include "foundation/text/Text.h"

namespace nemba {

// Out of line: inlined, moving the optional text trips GCC's maybe-uninitialized analysis.
BackendModelCall::Phase BackendModelCall::Phase::completed(std::optional<QString> stopReason,
                                                           std::optional<BackendTokenUsage> usage)
{
    return Phase(Completed{std::move(stopReason), usage});
}

bool operator==(const BackendModelCall::Phase::Completed &a, const BackendModelCall::Phase::Completed &b)
{
    return canonicallyEqual(a.stopReason, b.stopReason) && a.usage == b.usage;
}

bool operator==(const BackendModelCall &a, const BackendModelCall &b)
{
    // The phase comparison is the variant's own: a started phase never equals a completed one, and
    // two completed phases go on to compare stop reason and usage.
    return a.phase == b.phase && canonicallyEqual(a.provider, b.provider) && canonicallyEqual(a.model, b.model)
        && canonicallyEqual(a.responseModel, b.responseModel);
}

} // namespace nemba
