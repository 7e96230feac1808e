#pragma once

#include "services/ProcessTree.h"

#include "foundation/time/Clock.h"

#include <chrono>

#include <sys/types.h>

// The process trees of the agents this application runs, so that none of
// them outlives it: an agent stopped while the application runs is killed
// with its tree at its deadline on its clock, and a quit stops every tree
// within its own budget, though its event loop no longer runs any timer.
// Safe from any thread.
namespace nemba::agentProcessTrees {

// How long a quit gives the agents between the polite request and the kill.
inline constexpr std::chrono::milliseconds quitBudget = std::chrono::milliseconds(2000);

// An agent started as the leader of the group `group`: a quit stops its tree
// unless it was stopped before.
void running(pid_t group);

// Terminates the tree of `stop` now and kills what is left of it at
// `deadline` on `clock`, or at the end of a quit if that comes first.
void stop(ProcessTreeStop stop, Clock &clock, Instant deadline);

// A quit begins: every tree still running is told to end, and from now on
// the trees being stopped are killed `budget` from now at the latest.
void beginQuit(std::chrono::milliseconds budget = quitBudget);

// The quit ends (its engines are gone): waits, without an event loop, until
// every tree being stopped has ended or the budget is up, then kills what is
// left. Without a quit begun it kills at once.
void finishQuit();

// For the tests: back to no quit begun.
void resetQuit();

} // namespace nemba::agentProcessTrees
