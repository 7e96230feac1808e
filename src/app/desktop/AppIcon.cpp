/*
 * Names the icon by the build's desktop id, for theme lookups here and elsewhere.
 */
#include "AppIcon.h"

#include "BuildIdentity.h"

namespace nemba::appIcon {

QString themeName()
{
    return BuildIdentity::desktopID;
}

QIcon icon()
{
    return QIcon::fromTheme(themeName(), QIcon(embeddedSource));
}

} // namespace nemba::appIcon
