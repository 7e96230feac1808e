/*
 * Links the two static QML plugins into the test program.
 */
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_FilesPlugin)
