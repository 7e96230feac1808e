/*
 * Gives a file locator its JSON form, equality and hash, so that it can be stored in records and
 * used as a key in hashed containers.
 */
#include "DeferredFileLocator.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

namespace {

const QString kBackendIDKey = QStringLiteral("backendID");
const QString kSessionIDKey = QStringLiteral("sessionID");
const QString kHandleKey = QStringLiteral("handle");

} // namespace

QJsonObject DeferredFileLocator::toJson() const
{
    return JsonWriter().set(kBackendIDKey, backendID).set(kSessionIDKey, sessionID).set(kHandleKey, handle).object();
}

DeferredFileLocator DeferredFileLocator::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    return {object.required<BackendID>(kBackendIDKey), object.required<QString>(kSessionIDKey),
            object.required<BackendFileHandle>(kHandleKey)};
}

bool operator==(const DeferredFileLocator &a, const DeferredFileLocator &b)
{
    // Session ids are compared through canonicallyEqual, not by plain string comparison. Whatever
    // counts as equal here has to hash equal in qHash, so change both together.
    return a.backendID == b.backendID && canonicallyEqual(a.sessionID, b.sessionID) && a.handle == b.handle;
}

size_t qHash(const DeferredFileLocator &locator, size_t seed)
{
    return RecordHasher(seed).add(locator.backendID).add(locator.sessionID).add(locator.handle).value();
}

} // namespace nemba
