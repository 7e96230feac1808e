#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace nemba {

// One file the user sends with a turn. Identified by `id`.
struct BackendAttachment
{
    // How the bytes reach the back end.
    class Delivery
    {
    public:
        // In declaration order; hashing uses the position.
        enum class Kind {
            inline_,      // only the bytes, in memory ("inline" is taken by the language)
            staged,       // written to a local file; not held in memory
            stagedInline, // both a staged local file and the same bytes in memory
        };

        [[nodiscard]] static Delivery inline_(QByteArray data) { return {Kind::inline_, {}, std::move(data)}; }
        [[nodiscard]] static Delivery staged(QString path) { return {Kind::staged, std::move(path), {}}; }
        [[nodiscard]] static Delivery stagedInline(QString path, QByteArray data)
        {
            return {Kind::stagedInline, std::move(path), std::move(data)};
        }

        [[nodiscard]] Kind kind() const { return m_kind; }
        // The local file of `staged` and `stagedInline`; none for `inline_`.
        [[nodiscard]] std::optional<QString> path() const;
        // The bytes of `inline_` and `stagedInline`; none for `staged`.
        [[nodiscard]] std::optional<QByteArray> data() const;

        friend bool operator==(const Delivery &a, const Delivery &b);

    private:
        Delivery(Kind kind, QString path, QByteArray data)
            : m_kind(kind)
            , m_path(std::move(path))
            , m_data(std::move(data))
        {
        }

        Kind m_kind;
        QString m_path;
        QByteArray m_data;
    };

    QString id;
    QString mimeType;
    // The file name shown to the agent.
    QString name;
    Delivery delivery = Delivery::inline_({});

    // A back end that can point its agent at local files prefers the staged
    // path and otherwise sends the bytes.
    [[nodiscard]] std::optional<QString> stagedPath() const { return delivery.path(); }
    [[nodiscard]] std::optional<QByteArray> inlineData() const { return delivery.data(); }

    friend bool operator==(const BackendAttachment &a, const BackendAttachment &b);
};

[[nodiscard]] size_t qHash(const BackendAttachment::Delivery &delivery, size_t seed = 0);
[[nodiscard]] size_t qHash(const BackendAttachment &attachment, size_t seed = 0);

} // namespace nemba
