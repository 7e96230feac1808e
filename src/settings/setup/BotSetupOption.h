#pragma once

#include "BackendKind.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace nemba {

// One kind of bot that can be set up on this computer, as the setup screens show it.
struct BotSetupOption
{
    BackendKind kind;
    QString summary;
    // The name of the image the rows draw.
    QString icon;
    std::optional<QUrl> website;
    std::optional<QString> information;
    bool isExperimental = false;

    // The identity of the option in a list.
    [[nodiscard]] const QString &id() const { return kind.rawValue; }

    // nemba, hermes, openclaw, then omp when `includingOmp`.
    [[nodiscard]] static QList<BotSetupOption> all(bool includingOmp);
    // The option of `kind` among all four; the built-in bot's for any other kind.
    [[nodiscard]] static BotSetupOption forKind(const BackendKind &kind);

    friend bool operator==(const BotSetupOption &, const BotSetupOption &) = default;
};

} // namespace nemba
