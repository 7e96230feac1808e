/*
 * Records the updates a back end sends, both as short text lines and as the values themselves. A
 * test passes sink() to the code under test and afterwards compares the lines with those it
 * expects. The sink shares its two lists with the log, so the log sees what arrives later.
 */
#pragma once

#include "AgentBackend.h"

#include <QJsonDocument>
#include <QStringList>

#include <memory>

namespace nemba::test {

// One line per update, enough to tell updates apart in a table.
inline QString describeUpdate(const BackendUpdate &update)
{
    switch (update.kind()) {
    case BackendUpdate::Kind::delta:
        return QStringLiteral("delta:") + *update.asDelta();
    case BackendUpdate::Kind::answer:
        return QStringLiteral("answer:") + *update.asAnswer();
    case BackendUpdate::Kind::tool: {
        const BackendToolEvent &tool = *update.asTool();
        // The three values go in together, so a "%1" inside the tool's output stays as it is.
        return QStringLiteral("tool:%1:%2:%3").arg(tool.id, rawValue(tool.status), tool.output);
    }
    case BackendUpdate::Kind::media:
        return QStringLiteral("media:") + update.asMedia()->id;
    case BackendUpdate::Kind::interaction:
        return QStringLiteral("interaction:") + update.asInteraction()->id;
    case BackendUpdate::Kind::modelCall:
        return QStringLiteral("modelCall");
    case BackendUpdate::Kind::sessionConfiguration:
        // Compact JSON keeps the configuration on one line, and QJsonObject sorts its keys, so
        // equal configurations give equal text.
        return QStringLiteral("configuration:")
            + QString::fromUtf8(QJsonDocument(update.asSessionConfiguration()->toJson()).toJson(QJsonDocument::Compact));
    case BackendUpdate::Kind::configurationAccepted:
        return QStringLiteral("accepted:")
            + QString::fromUtf8(QJsonDocument(update.asConfigurationAccepted()->toJson()).toJson(QJsonDocument::Compact));
    case BackendUpdate::Kind::queued:
        return *update.asQueued() ? QStringLiteral("queued") : QStringLiteral("started");
    }
    // Reached only for a kind without a case above, which gives an empty line.
    return {};
}

// A sink that writes each update it gets into `lines`.
struct UpdateLog
{
    std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();
    // Filled in step with `lines`: the same index in both is the same update.
    std::shared_ptr<QList<BackendUpdate>> updates = std::make_shared<QList<BackendUpdate>>();

    [[nodiscard]] BackendUpdateSink sink() const
    {
        // The captured pointers are passed as arguments because a coroutine keeps its parameters
        // in its own frame, whereas captures live in the lambda.
        return [lines = lines, updates = updates](BackendUpdate update) { return take(lines, updates, std::move(update)); };
    }

private:
    static QCoro::Task<> take(std::shared_ptr<QStringList> lines, std::shared_ptr<QList<BackendUpdate>> updates,
                              BackendUpdate update)
    {
        // Described first, since the move below may leave the update empty.
        lines->append(describeUpdate(update));
        updates->append(std::move(update));
        co_return;
    }
};

} // namespace nemba::test
