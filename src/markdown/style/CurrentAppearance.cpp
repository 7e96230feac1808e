/*
 * Keeps one light or dark value for the whole process in a locked box, built on first use and
 * starting as dark.
 */
#include "CurrentAppearance.h"

#include "WithLock.h"

namespace nemba::appearance {

namespace {

WithLock<AppAppearance> &currentBox()
{
    static WithLock<AppAppearance> box(AppAppearance::dark);
    return box;
}

} // namespace

AppAppearance current()
{
    return currentBox().value();
}

void update(std::optional<AppAppearance> bestMatch)
{
    currentBox().setValue(bestMatch == AppAppearance::dark ? AppAppearance::dark : AppAppearance::light);
}

} // namespace nemba::appearance
