/*
 * Equality and hash both work on the canonical form of the text, so equal handles hash alike.
 */
#include "BackendFileHandle.h"

#include "foundation/text/Text.h"

namespace nemba {

bool operator==(const BackendFileHandle &a, const BackendFileHandle &b)
{
    return canonicallyEqual(a.rawValue, b.rawValue);
}

size_t qHash(const BackendFileHandle &handle, size_t seed)
{
    return canonicalHash(handle.rawValue, seed);
}

} // namespace nemba
