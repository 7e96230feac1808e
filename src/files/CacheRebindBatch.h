#pragma once

#include "FileReference.h"

#include <QList>

namespace nemba {

// Cached bot files to move after bots got new ids: each old reference and the
// reference it becomes. Apart from the file repository so that callers can
// pass one along without its image headers.
struct CacheRebindBatch
{
    struct Entry
    {
        FileReference old;
        FileReference new_;
        friend bool operator==(const Entry &, const Entry &) = default;
    };
    QList<Entry> entries;
};

} // namespace nemba
