#pragma once

#include "foundation/data/Json.h"

#include <QHash>
#include <QString>

namespace nemba {

// One delegated task of a delegating tool. Identified by `id`.
struct BackendSubagent
{
    enum class Status { running, completed, failed, cancelled };

    // Keeps `title` and `detail` to their first non-empty line, at most 240
    // characters; the other fields are stored as given.
    BackendSubagent(QString id, const QString &title, QString agent, const QString &detail, Status status, qint64 index);

    QString id;
    QString title;
    // The agent doing the task; may be empty.
    QString agent;
    // Its latest progress or result.
    QString detail;
    Status status;
    // Its position within the delegation.
    qint64 index;

    friend bool operator==(const BackendSubagent &a, const BackendSubagent &b);
};

template<>
struct EnumTable<BackendSubagent::Status>
{
    static constexpr std::string_view name = "Status";
    static constexpr std::array entries{
        EnumEntry<BackendSubagent::Status>{BackendSubagent::Status::running, "running"},
        EnumEntry<BackendSubagent::Status>{BackendSubagent::Status::completed, "completed"},
        EnumEntry<BackendSubagent::Status>{BackendSubagent::Status::failed, "failed"},
        EnumEntry<BackendSubagent::Status>{BackendSubagent::Status::cancelled, "cancelled"},
    };
};

[[nodiscard]] inline size_t qHash(BackendSubagent::Status status, size_t seed = 0)
{
    return qHash(rawValue(status), seed);
}

} // namespace nemba
