/*
 * Decides which reported value of a setting to keep, and gives such a value its JSON form,
 * equality and hash. A value is a kind plus an optional text, and both directions of the JSON
 * conversion go through a file-local provenance enum, whose table holds the spellings. Reading
 * goes through the class's factories, so a parsed value has the same shape as one built in code.
 */
#include "BackendConfiguredValue.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

namespace {

// Names the case in JSON.
enum class BackendConfiguredProvenance { unknown, inherited, overridden, known };

} // namespace

// Stands outside the unnamed namespace because an explicit specialisation must be declared in a
// namespace enclosing the primary template.
template<>
struct EnumTable<BackendConfiguredProvenance>
{
    static constexpr std::string_view name = "BackendConfiguredProvenance";
    static constexpr std::array entries{
        EnumEntry<BackendConfiguredProvenance>{BackendConfiguredProvenance::unknown, "unknown"},
        EnumEntry<BackendConfiguredProvenance>{BackendConfiguredProvenance::inherited, "inherited"},
        EnumEntry<BackendConfiguredProvenance>{BackendConfiguredProvenance::overridden, "overridden"},
        EnumEntry<BackendConfiguredProvenance>{BackendConfiguredProvenance::known, "known"},
    };
};

namespace {

const QString kProvenance = QStringLiteral("provenance");
const QString kValue = QStringLiteral("value");
const QString kEffectiveValue = QStringLiteral("effective_value");

} // namespace

// Only a `known` report needs a comparison. With overridden("a") stored, known("a") leaves the
// override in place, while known("b") replaces it and the provenance becomes known.
BackendConfiguredValue BackendConfiguredValue::updatedWith(const BackendConfiguredValue &report) const
{
    switch (report.m_kind) {
    case Kind::inherited:
    case Kind::overridden:
        return report;
    case Kind::unknown:
        return *this;
    case Kind::known:
        break;
    }
    // `value()` of the stored value is its own text or, for inherited, its
    // effective one; unknown and inherited without an effective value name none.
    if (m_value && canonicallyEqual(*m_value, *report.m_value))
        return *this;
    return report;
}

QJsonObject BackendConfiguredValue::toJson() const
{
    JsonWriter writer;
    switch (m_kind) {
    case Kind::unknown:
        writer.set(kProvenance, BackendConfiguredProvenance::unknown);
        break;
    case Kind::inherited:
        writer.set(kProvenance, BackendConfiguredProvenance::inherited).setOptional(kEffectiveValue, m_value);
        break;
    case Kind::overridden:
        // The factories for overridden and known always supply a text, so the empty fallback
        // merely unwraps the optional.
        writer.set(kProvenance, BackendConfiguredProvenance::overridden).set(kValue, m_value.value_or(QString()));
        break;
    case Kind::known:
        writer.set(kProvenance, BackendConfiguredProvenance::known).set(kValue, m_value.value_or(QString()));
        break;
    }
    return writer.object();
}

BackendConfiguredValue BackendConfiguredValue::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    switch (object.required<BackendConfiguredProvenance>(kProvenance)) {
    case BackendConfiguredProvenance::unknown:
        return unknown();
    case BackendConfiguredProvenance::inherited:
        return inherited(object.optional<QString>(kEffectiveValue));
    case BackendConfiguredProvenance::overridden:
        return overridden(object.required<QString>(kValue));
    case BackendConfiguredProvenance::known:
        return known(object.required<QString>(kValue));
    }
    // Each provenance returns above. A new enumerator needs its own case, since reaching this
    // point is undefined behaviour.
    Q_UNREACHABLE();
    return {};
}

bool operator==(const BackendConfiguredValue &a, const BackendConfiguredValue &b)
{
    // The kind counts as well as the text: inherited("a") and known("a") differ.
    return a.m_kind == b.m_kind && canonicallyEqual(a.m_value, b.m_value);
}

size_t qHash(const BackendConfiguredValue &value, size_t seed)
{
    return RecordHasher(seed).add(value.kind()).add(value.value()).value();
}

} // namespace nemba
