/*
 * Keeps the raw name, title and icon of each pane in one table, which the getters index by enum
 * value and settingsPaneFromRaw() searches by name.
 */
#include "SettingsPane.h"

namespace nemba {

namespace {

struct PaneText
{
    SettingsPane pane;
    const char *raw;
    const char *title;
    const char *icon;
};

// Rows follow the enum's order, since textOf() uses the value as index: providers is 2 and must be
// the third row.
constexpr PaneText paneTexts[] = {
    {SettingsPane::general, "general", "General", "gearshape"},
    {SettingsPane::agents, "agents", "Bots", "cpu"},
    {SettingsPane::providers, "providers", "Providers", "key"},
    {SettingsPane::devices, "devices", "Devices", "iphone"},
    {SettingsPane::themeAndInterface, "themeAndInterface", "Theme & Interface", "paintbrush"},
};

const PaneText &textOf(SettingsPane pane)
{
    return paneTexts[static_cast<int>(pane)];
}

} // namespace

const QList<SettingsPane> &allSettingsPanes()
{
    static const QList<SettingsPane> panes{SettingsPane::general, SettingsPane::agents, SettingsPane::providers,
                                           SettingsPane::devices, SettingsPane::themeAndInterface};
    return panes;
}

QString paneRawValue(SettingsPane pane)
{
    return QString::fromLatin1(textOf(pane).raw);
}

std::optional<SettingsPane> settingsPaneFromRaw(QStringView raw)
{
    // The match is exact and case-sensitive; an unknown or empty name gives nullopt, leaving the
    // fallback to the caller.
    for (const PaneText &text : paneTexts) {
        if (raw == QLatin1String(text.raw))
            return text.pane;
    }
    return std::nullopt;
}

QString paneTitle(SettingsPane pane)
{
    return QString::fromUtf8(textOf(pane).title);
}

QString paneIconName(SettingsPane pane)
{
    return QString::fromLatin1(textOf(pane).icon);
}

} // namespace nemba
