/*
 * Gives attachments and their deliveries a matching pair of equality and hash, and exposes a
 * delivery's path or data only where its kind allows it. An attachment folds its own texts first
 * and then its delivery. Texts match by canonical equivalence, data byte for byte.
 */
#include "BackendAttachment.h"

#include "CanonicalFields.h"

namespace nemba {

std::optional<QString> BackendAttachment::Delivery::path() const
{
    if (m_kind == Kind::inline_)
        return std::nullopt;
    return m_path;
}

std::optional<QByteArray> BackendAttachment::Delivery::data() const
{
    if (m_kind == Kind::staged)
        return std::nullopt;
    return m_data;
}

bool operator==(const BackendAttachment::Delivery &a, const BackendAttachment::Delivery &b)
{
    return a.m_kind == b.m_kind && canonicallyEqual(a.m_path, b.m_path) && a.m_data == b.m_data;
}

size_t qHash(const BackendAttachment::Delivery &delivery, size_t seed)
{
    seed = ::qHash(int(delivery.kind()), seed);
    // Only what the accessors expose is folded, while operator== compares both stored fields
    // whatever the kind. Equality is the stricter of the two, so equal deliveries hash alike.
    if (const auto path = delivery.path())
        seed = canonical::hash(*path, seed);
    if (const auto data = delivery.data())
        seed = qHash(*data, seed);
    return seed;
}

bool operator==(const BackendAttachment &a, const BackendAttachment &b)
{
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.mimeType, b.mimeType)
        && canonicallyEqual(a.name, b.name) && a.delivery == b.delivery;
}

size_t qHash(const BackendAttachment &attachment, size_t seed)
{
    seed = canonical::hash(attachment.id, seed);
    seed = canonical::hash(attachment.mimeType, seed);
    seed = canonical::hash(attachment.name, seed);
    return qHash(attachment.delivery, seed);
}

} // namespace nemba
