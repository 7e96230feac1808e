#pragma once

namespace nemba {

class GatewayAgentStore;
class HermesLaunchStore;
struct HermesLocation;

// Moves Hermes bots of the older form (memory namespace "hermes-local-<profile>",
// started through a URL) to launch records: the record is found or written
// from the profile's folder under `location`, then the bot gets the namespace
// "hermes-launch-<profile>" and an empty URL. Does nothing while the roster
// is incomplete; a bot whose folder, interpreter or record is missing or
// unreadable stays as it is and is tried again at the next launch. Runs on the
// UI thread (the roster's); never throws.
void migrateHermesAgents(GatewayAgentStore &store, HermesLaunchStore &launches, const HermesLocation &location);

} // namespace nemba
