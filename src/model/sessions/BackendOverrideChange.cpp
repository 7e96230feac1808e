/*
 * Tells whether a reported setting already reflects a requested change, and gives that change its
 * JSON form, equality and hash. A change is a kind with a text for `set` only; the file-local
 * operation enum carries the JSON spelling, and parsing ends in the same two factories that
 * callers use.
 */
#include "BackendOverrideChange.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

namespace {

// Names the case in JSON.
enum class BackendOverrideOperation { set, inherit };

} // namespace

template<>
struct EnumTable<BackendOverrideOperation>
{
    static constexpr std::string_view name = "BackendOverrideOperation";
    static constexpr std::array entries{
        EnumEntry<BackendOverrideOperation>{BackendOverrideOperation::set, "set"},
        EnumEntry<BackendOverrideOperation>{BackendOverrideOperation::inherit, "inherit"},
    };
};

namespace {

const QString kOperation = QStringLiteral("operation");
const QString kOverrideValue = QStringLiteral("value");

} // namespace

// The provenance must agree too: set("high") is matched by overridden("high") but not by
// known("high"). For `inherit`, the effective value plays no part.
bool BackendOverrideChange::matches(const BackendConfiguredValue &reported) const
{
    switch (m_kind) {
    case Kind::inherit:
        return reported.kind() == BackendConfiguredValue::Kind::inherited;
    case Kind::set:
        return reported.kind() == BackendConfiguredValue::Kind::overridden && canonicallyEqual(reported.value(), m_value);
    }
    return false;
}

QJsonObject BackendOverrideChange::toJson() const
{
    switch (m_kind) {
    case Kind::set:
        return JsonWriter().set(kOperation, BackendOverrideOperation::set).set(kOverrideValue, m_value.value_or(QString())).object();
    case Kind::inherit:
        break;
    }
    // Inherit leaves the switch and is written here without a "value" key.
    return JsonWriter().set(kOperation, BackendOverrideOperation::inherit).object();
}

BackendOverrideChange BackendOverrideChange::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    switch (object.required<BackendOverrideOperation>(kOperation)) {
    case BackendOverrideOperation::set:
        // A `set` without a value is not accepted as an inherit: the text is read as required.
        return set(object.required<QString>(kOverrideValue));
    case BackendOverrideOperation::inherit:
        break;
    }
    return inherit();
}

bool operator==(const BackendOverrideChange &a, const BackendOverrideChange &b)
{
    return a.m_kind == b.m_kind && canonicallyEqual(a.m_value, b.m_value);
}

size_t qHash(const BackendOverrideChange &change, size_t seed)
{
    return RecordHasher(seed).add(change.kind()).add(change.value()).value();
}

} // namespace nemba
