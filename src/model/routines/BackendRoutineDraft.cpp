/*
 * Compares and hashes drafts field by field, with text compared through canonicallyEqual.
 */
#include "BackendRoutineDraft.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

bool operator==(const BackendRoutineDraft &a, const BackendRoutineDraft &b)
{
    return canonicallyEqual(a.name, b.name) && canonicallyEqual(a.description, b.description)
        && canonicallyEqual(a.prompt, b.prompt) && a.timing == b.timing && a.isEnabled == b.isEnabled
        && canonicallyEqual(a.originSessionID, b.originSessionID);
}

// Covers the same six fields as equality; one hashed but not compared could give equal drafts
// different hashes.
size_t qHash(const BackendRoutineDraft &draft, size_t seed)
{
    return RecordHasher(seed)
        .add(draft.name)
        .add(draft.description)
        .add(draft.prompt)
        .add(draft.timing)
        .add(draft.isEnabled)
        .add(draft.originSessionID)
        .value();
}

} // namespace nemba
