/*
 * Gives attachments and their deliveries value equality and a matching hash, and hands out the
 * path and bytes of a delivery only for the kinds that carry them. Equality and hash cover the
 * same fields, so a field added to one has to be added to the other.
 */
#include "BackendAttachment.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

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
    // Both payload members can be compared whatever the kind, because the factories leave the one
    // a kind does not use empty.
    return a.m_kind == b.m_kind && canonicallyEqual(a.m_path, b.m_path) && a.m_data == b.m_data;
}

size_t qHash(const BackendAttachment::Delivery &delivery, size_t seed)
{
    return RecordHasher(seed).add(delivery.kind()).add(delivery.path()).add(delivery.data()).value();
}

bool operator==(const BackendAttachment &a, const BackendAttachment &b)
{
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.mimeType, b.mimeType)
        && canonicallyEqual(a.name, b.name) && a.delivery == b.delivery;
}

size_t qHash(const BackendAttachment &attachment, size_t seed)
{
    return RecordHasher(seed)
        .add(attachment.id)
        .add(attachment.mimeType)
        .add(attachment.name)
        .add(attachment.delivery)
        .value();
}

} // namespace nemba
