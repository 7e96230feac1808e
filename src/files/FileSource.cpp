/*
 * Builds, stores, compares and hashes a value that is exactly one of four cases. The factory that
 * makes it sets the kind and at most one payload, and from then on the kind alone decides which
 * payload is read. A new case therefore has to be handled in toJson, fromJson, operator== and
 * qHash together, or sources that differ would be written or compared alike.
 */
#include "FileSource.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

namespace {

const QString kBackendKey = QStringLiteral("backend");
const QString kRemoteKey = QStringLiteral("remote");
const QString kLocalKey = QStringLiteral("local");
const QString kUnavailableKey = QStringLiteral("unavailable");
// Read back for the backend and remote cases; when writing, the same key has to come from
// writeSingleCaseValue, since toJson passes only the case name and the value. The local case has a
// named field instead.
const QString kPayloadKey = QStringLiteral("_0");
const QString kSourceFileNameKey = QStringLiteral("fileName");

} // namespace

FileSource FileSource::backend(DeferredFileLocator locator)
{
    FileSource source(Kind::backend);
    source.m_locator = std::move(locator);
    return source;
}

FileSource FileSource::remote(QUrl url)
{
    FileSource source(Kind::remote);
    source.m_url = std::move(url);
    return source;
}

FileSource FileSource::local(QString fileName)
{
    FileSource source(Kind::local);
    source.m_fileName = std::move(fileName);
    return source;
}

std::optional<DeferredFileLocator> FileSource::locator() const
{
    // Guarded by the kind because m_locator exists in every source, default-constructed when
    // another case is current. The caller gets a copy.
    return m_kind == Kind::backend ? std::optional(m_locator) : std::nullopt;
}

std::optional<QUrl> FileSource::url() const
{
    return m_kind == Kind::remote ? std::optional(m_url) : std::nullopt;
}

std::optional<QString> FileSource::fileName() const
{
    return m_kind == Kind::local ? std::optional(m_fileName) : std::nullopt;
}

QJsonObject FileSource::toJson() const
{
    switch (m_kind) {
    case Kind::backend:
        return writeSingleCaseValue(kBackendKey, m_locator.toJson());
    case Kind::remote:
        return writeSingleCaseValue(kRemoteKey, toJsonValue(m_url));
    case Kind::local:
        return writeSingleCase(kLocalKey, QJsonObject{{kSourceFileNameKey, m_fileName}});
    case Kind::unavailable:
        break;
    }
    // Reached by the unavailable case, which has no payload to write.
    return writeSingleCase(kUnavailableKey);
}

FileSource FileSource::fromJson(const JsonNode &node)
{
    const JsonCase found = readSingleCase(node, {kBackendKey, kRemoteKey, kLocalKey, kUnavailableKey});
    if (found.name == kBackendKey)
        return backend(found.payload.required<DeferredFileLocator>(kPayloadKey));
    if (found.name == kRemoteKey)
        return remote(found.payload.required<QUrl>(kPayloadKey));
    if (found.name == kLocalKey)
        return local(found.payload.required<QString>(kSourceFileNameKey));
    // The fall-through stands for "unavailable" and relies on readSingleCase letting through only
    // the four names passed to it.
    return unavailable();
}

bool operator==(const FileSource &a, const FileSource &b)
{
    // Must come first: the switch below looks at the kind of `a` only and reads the same member
    // from both sides.
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case FileSource::Kind::backend:
        return a.m_locator == b.m_locator;
    case FileSource::Kind::remote:
        return a.m_url == b.m_url;
    case FileSource::Kind::local:
        // File names are compared by canonicallyEqual, not by QString's own ==, so equality of
        // local sources follows that function's rule.
        return canonicallyEqual(a.m_fileName, b.m_fileName);
    case FileSource::Kind::unavailable:
        break;
    }
    return true;
}

size_t qHash(const FileSource &source, size_t seed)
{
    RecordHasher hasher(seed);
    // Mixed in first so that the case itself counts, as it is all that an unavailable source adds.
    hasher.add(source.kind());
    switch (source.kind()) {
    case FileSource::Kind::backend:
        // The dereference needs a value, and locator() has one for exactly this kind; the same
        // pairing holds for url() and fileName() below.
        hasher.add(*source.locator());
        break;
    case FileSource::Kind::remote:
        hasher.add(*source.url());
        break;
    case FileSource::Kind::local:
        hasher.add(*source.fileName());
        break;
    case FileSource::Kind::unavailable:
        break;
    }
    return hasher.value();
}

} // namespace nemba
