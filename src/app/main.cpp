/*
 * Pulls in the static QML plugins, then returns runNemba()'s result as the exit code.
 */
#include "AppMain.h"

#include <QtQml/qqmlextensionplugin.h>

// Without these references the linker could drop a static plugin.
Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_AppPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_RoutinesPlugin)

int main(int argc, char *argv[])
{
    return nemba::runNemba(argc, argv);
}
