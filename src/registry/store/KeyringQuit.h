#pragma once

#include <QThreadPool>

#include <chrono>
#include <memory>

namespace nemba::keyringQuit {

// How long a quit may still wait on the keyring: a locked keyring with its
// unlock prompt open answers nothing until its time-out, and the process keeps
// its single-instance lock for as long as it waits. With the rest of the quit
// the process ends within 3 s.
inline constexpr std::chrono::milliseconds quitBudget = std::chrono::milliseconds(2000);

// The app is quitting: from now on the threads that talk to the keyring are
// waited for at most until `budget` from the first call; later calls keep it.
void begin(std::chrono::milliseconds budget = quitBudget);
// Back to waiting without a deadline (a test's next case).
void reset();

// Waits for `pool`'s work: to its end before a quit begins, during one at most
// until the quit's deadline. True when it finished. Otherwise the calls not
// started yet are dropped and the pool is let go: its thread runs the call it
// is in until the process ends, and nothing waits for it.
bool finish(std::unique_ptr<QThreadPool> &pool);

} // namespace nemba::keyringQuit
