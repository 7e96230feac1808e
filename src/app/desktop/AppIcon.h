#pragma once

#include <QIcon>
#include <QString>

namespace nemba {

// Nemba's own icon for its windows and its tray item: the icon theme's copy
// (installed as the desktop id in hicolor), else the one built into the program.
namespace appIcon {

// The copy built into the program, for a run from the build folder or a theme without it.
inline const QString embeddedSource = QStringLiteral(":/nemba/app/nemba.svg");

// The name the icon theme knows it by: the desktop id.
[[nodiscard]] QString themeName();

[[nodiscard]] QIcon icon();

} // namespace appIcon

} // namespace nemba
