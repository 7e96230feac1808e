#pragma once

#include "FakeHttpServer.h"

namespace nemba::test {

// The harness peer's routines: one routine to start with, created, changed,
// paused, resumed, run and deleted as asked, each run with a session whose
// items hold the request and a Markdown reply with an image. Requests it does
// not know go to `fallback`.
[[nodiscard]] FakeHttpServer::Handler routineRoutes(FakeHttpServer::Handler fallback);

} // namespace nemba::test
