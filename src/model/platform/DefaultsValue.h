#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <concepts>
#include <memory>
#include <optional>
#include <variant>

namespace nemba {

// One value in the user defaults. The kinds are told apart: data is not a
// string, and an integer stays an integer (all 64 bits) rather than a double.
class DefaultsValue
{
public:
    enum class Kind { data, string, integer, real, boolean, list, map };
    using List = QList<DefaultsValue>;
    using Map = QMap<QString, DefaultsValue>;

    DefaultsValue(QByteArray data); // NOLINT: implicit, like the kinds it holds
    DefaultsValue(QString string); // NOLINT
    DefaultsValue(const char *) = delete; // say whether text or data is meant
    template<std::integral I>
        requires(!std::same_as<I, bool> && (std::signed_integral<I> || sizeof(I) < sizeof(qint64)))
    DefaultsValue(I integer) // NOLINT
        : m_value(qint64(integer))
    {
    }
    DefaultsValue(double real); // NOLINT
    template<std::same_as<bool> B>
    DefaultsValue(B boolean) // NOLINT: a template, so pointers never turn into Booleans
        : m_value(Boolean{boolean})
    {
    }
    DefaultsValue(List list); // NOLINT
    DefaultsValue(Map map); // NOLINT

    [[nodiscard]] Kind kind() const;

    // The value when it is of that kind; none otherwise.
    [[nodiscard]] std::optional<QByteArray> data() const;
    [[nodiscard]] std::optional<QString> string() const;
    [[nodiscard]] std::optional<qint64> integer() const;
    // Integers and reals both count as numbers.
    [[nodiscard]] std::optional<double> number() const;
    [[nodiscard]] std::optional<bool> boolean() const;
    [[nodiscard]] std::optional<List> list() const;
    [[nodiscard]] std::optional<Map> map() const;

    // Same kind and equal content; an integer never equals a real.
    friend bool operator==(const DefaultsValue &a, const DefaultsValue &b);

private:
    struct Boolean
    {
        bool value;
        friend bool operator==(Boolean, Boolean) = default;
    };

    // Lists and maps sit behind a pointer because they hold this very type.
    std::variant<QByteArray, QString, qint64, double, Boolean, std::shared_ptr<const List>, std::shared_ptr<const Map>>
        m_value;
};

} // namespace nemba
