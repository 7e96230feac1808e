#pragma once

#include <QString>

#include <optional>

namespace nemba {

// The state of one bot's connection, as the registry publishes it.
class BackendConnectionStatus
{
public:
    enum class Kind { connected, offline, unavailable, notConfigured, connecting };

    [[nodiscard]] static BackendConnectionStatus connected(QString model) { return {Kind::connected, std::move(model)}; }
    [[nodiscard]] static BackendConnectionStatus offline(QString reason) { return {Kind::offline, std::move(reason)}; }
    [[nodiscard]] static BackendConnectionStatus unavailable(QString reason) { return {Kind::unavailable, std::move(reason)}; }
    [[nodiscard]] static BackendConnectionStatus notConfigured() { return {Kind::notConfigured, QString()}; }
    [[nodiscard]] static BackendConnectionStatus connecting() { return {Kind::connecting, QString()}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The model text of `connected`, or the reason text of `offline` and `unavailable`.
    [[nodiscard]] const QString &text() const { return m_text; }
    [[nodiscard]] bool isConnected() const { return m_kind == Kind::connected; }
    // The kind's name as logs and views spell it ("connected", "notConfigured" ...).
    [[nodiscard]] static QString kindName(Kind kind);

    // The reason shown to the user: the untrimmed text of offline or unavailable
    // when it is not blank; never the model of connected.
    [[nodiscard]] std::optional<QString> reason() const;

    friend bool operator==(const BackendConnectionStatus &a, const BackendConnectionStatus &b);

private:
    BackendConnectionStatus(Kind kind, QString text)
        : m_kind(kind)
        , m_text(std::move(text))
    {
    }

    Kind m_kind;
    QString m_text;
};

} // namespace nemba
