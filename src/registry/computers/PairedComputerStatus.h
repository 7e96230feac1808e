#pragma once

#include <QString>

#include <optional>

namespace nemba {

// The live state of a paired computer, as the registry publishes it.
class PairedComputerStatus
{
public:
    enum class Kind { offline, unknown, connecting, connected };

    // Not reachable; `sentence` says why and is shown to the user.
    [[nodiscard]] static PairedComputerStatus offline(QString sentence) { return {Kind::offline, std::move(sentence)}; }
    [[nodiscard]] static PairedComputerStatus unknown() { return {Kind::unknown, QString()}; }
    [[nodiscard]] static PairedComputerStatus connecting() { return {Kind::connecting, QString()}; }
    [[nodiscard]] static PairedComputerStatus connected() { return {Kind::connected, QString()}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The sentence of `offline`; empty for the other cases.
    [[nodiscard]] const QString &sentence() const { return m_sentence; }

    // The word status-transition logs print: "offline", "unknown", "connecting", "connected".
    [[nodiscard]] QString logWord() const;
    // The same, with "none" for a computer without a status.
    [[nodiscard]] static QString logWord(const std::optional<PairedComputerStatus> &status);

    friend bool operator==(const PairedComputerStatus &, const PairedComputerStatus &) = default;

private:
    PairedComputerStatus(Kind kind, QString sentence)
        : m_kind(kind)
        , m_sentence(std::move(sentence))
    {
    }

    Kind m_kind;
    QString m_sentence;
};

} // namespace nemba
