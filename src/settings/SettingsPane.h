#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace nemba {

// The panes of the settings window, in sidebar order.
enum class SettingsPane { general, agents, providers, devices, themeAndInterface };

[[nodiscard]] const QList<SettingsPane> &allSettingsPanes();
[[nodiscard]] QString paneRawValue(SettingsPane pane);
[[nodiscard]] std::optional<SettingsPane> settingsPaneFromRaw(QStringView raw);
// The sidebar and navigation title.
[[nodiscard]] QString paneTitle(SettingsPane pane);
// The icon name the sidebar draws.
[[nodiscard]] QString paneIconName(SettingsPane pane);

} // namespace nemba
