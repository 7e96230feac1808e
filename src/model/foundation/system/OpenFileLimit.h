#pragma once

namespace nemba {

// As desktop applications do: the soft limit on open files up to the hard
// one, once at start-up before other threads run. The default soft limit of
// 1,024 dates from select(), which nothing here uses; chats, connections and
// children share the table. False when the system refused.
bool raiseOpenFileLimit();

// In a child between fork and exec (async-signal-safe): the soft limit the
// process started with, for programs that still count on it.
void restoreOpenFileLimitInChild() noexcept;

} // namespace nemba
