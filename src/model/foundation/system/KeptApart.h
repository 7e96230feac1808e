#pragma once

#include <QString>

namespace nemba {

// A copy of a text the process will hold for long (a finished reply), made
// in a heap that holds such texts only. Each thread allocates from a heap of
// its own; a reply's text made on the UI thread lies among the short-lived
// blocks of the work around it (the reply's snapshots, layouts and frames),
// and once those are freed it pins the pages it shares with their holes, so
// a long day's chats keep megabytes of the UI thread's heap that hold
// nothing. The copy is made on a thread that allocates nothing else, where
// such texts lie side by side; the caller waits for it (a copy, a few
// microseconds for a long reply). An empty text comes back as it is. Any
// thread may call it.
[[nodiscard]] QString keptApart(const QString &text);

} // namespace nemba
