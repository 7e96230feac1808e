#pragma once

#include <QHashFunctions>
#include <QList>
#include <QtGlobal>

#include <initializer_list>
#include <optional>

namespace nemba {

// What the user may do with a routine: a set of actions kept as the bits of one
// byte. Bits 5 to 7 name no action but are kept as they come.
class BackendRoutineActions
{
public:
    static const BackendRoutineActions edit;    // bit 0
    static const BackendRoutineActions pause;   // bit 1
    static const BackendRoutineActions resume;  // bit 2
    static const BackendRoutineActions runNow;  // bit 3
    // "delete" is a C++ keyword.
    static const BackendRoutineActions delete_; // bit 4

    // The empty set.
    constexpr BackendRoutineActions() = default;
    // Always succeeds; the byte is stored unchanged.
    explicit constexpr BackendRoutineActions(quint8 rawValue)
        : m_rawValue(rawValue)
    {
    }
    // The union of the members; an empty list gives the empty set.
    constexpr BackendRoutineActions(std::initializer_list<BackendRoutineActions> members)
    {
        for (const BackendRoutineActions member : members)
            m_rawValue |= member.m_rawValue;
    }
    explicit BackendRoutineActions(const QList<BackendRoutineActions> &members)
    {
        for (const BackendRoutineActions member : members)
            m_rawValue |= member.m_rawValue;
    }

    [[nodiscard]] constexpr quint8 rawValue() const { return m_rawValue; }
    [[nodiscard]] constexpr bool isEmpty() const { return m_rawValue == 0; }
    // Every bit of `member` is in the set.
    [[nodiscard]] constexpr bool contains(BackendRoutineActions member) const
    {
        return (m_rawValue & member.m_rawValue) == member.m_rawValue;
    }
    [[nodiscard]] constexpr bool isSubset(BackendRoutineActions other) const { return (m_rawValue & ~other.m_rawValue) == 0; }
    [[nodiscard]] constexpr bool isSuperset(BackendRoutineActions other) const { return other.isSubset(*this); }
    [[nodiscard]] constexpr bool isDisjoint(BackendRoutineActions other) const { return (m_rawValue & other.m_rawValue) == 0; }

    // Whether any bit of `member` was missing; afterwards all of them are in.
    bool insert(BackendRoutineActions member)
    {
        const bool inserted = !contains(member);
        m_rawValue |= member.m_rawValue;
        return inserted;
    }
    // The members that were present and are now removed; none when none were.
    std::optional<BackendRoutineActions> remove(BackendRoutineActions member)
    {
        const BackendRoutineActions present = *this & member;
        if (present.isEmpty())
            return std::nullopt;
        *this -= member;
        return present;
    }
    // Adds `member`; returns the part of it that was already present, if any.
    std::optional<BackendRoutineActions> update(BackendRoutineActions member)
    {
        const BackendRoutineActions present = *this & member;
        *this |= member;
        if (present.isEmpty())
            return std::nullopt;
        return present;
    }

    // Union, intersection, symmetric difference and subtraction.
    friend constexpr BackendRoutineActions operator|(BackendRoutineActions a, BackendRoutineActions b)
    {
        return BackendRoutineActions(quint8(a.m_rawValue | b.m_rawValue));
    }
    friend constexpr BackendRoutineActions operator&(BackendRoutineActions a, BackendRoutineActions b)
    {
        return BackendRoutineActions(quint8(a.m_rawValue & b.m_rawValue));
    }
    friend constexpr BackendRoutineActions operator^(BackendRoutineActions a, BackendRoutineActions b)
    {
        return BackendRoutineActions(quint8(a.m_rawValue ^ b.m_rawValue));
    }
    friend constexpr BackendRoutineActions operator-(BackendRoutineActions a, BackendRoutineActions b)
    {
        return BackendRoutineActions(quint8(a.m_rawValue & ~b.m_rawValue));
    }
    BackendRoutineActions &operator|=(BackendRoutineActions other) { return *this = *this | other; }
    BackendRoutineActions &operator&=(BackendRoutineActions other) { return *this = *this & other; }
    BackendRoutineActions &operator^=(BackendRoutineActions other) { return *this = *this ^ other; }
    BackendRoutineActions &operator-=(BackendRoutineActions other) { return *this = *this - other; }

    friend constexpr bool operator==(BackendRoutineActions, BackendRoutineActions) = default;

private:
    quint8 m_rawValue = 0;
};

inline constexpr BackendRoutineActions BackendRoutineActions::edit = BackendRoutineActions(quint8(1));
inline constexpr BackendRoutineActions BackendRoutineActions::pause = BackendRoutineActions(quint8(2));
inline constexpr BackendRoutineActions BackendRoutineActions::resume = BackendRoutineActions(quint8(4));
inline constexpr BackendRoutineActions BackendRoutineActions::runNow = BackendRoutineActions(quint8(8));
inline constexpr BackendRoutineActions BackendRoutineActions::delete_ = BackendRoutineActions(quint8(16));

[[nodiscard]] inline size_t qHash(BackendRoutineActions actions, size_t seed = 0)
{
    return ::qHash(actions.rawValue(), seed);
}

} // namespace nemba
