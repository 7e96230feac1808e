#pragma once

#include <QString>

// Sentences the registry shows in more than one place.

namespace nemba::registryText {

// The status of a bot that is not connected and has nothing more specific to say.
inline const QString notConnected = QStringLiteral("Not connected");
// The failure of an operation on a bot that was removed or replaced meanwhile.
inline const QString noLongerSetUp = QStringLiteral("This bot is no longer set up.");
// Why a file of a bot that is not configured any more cannot be loaded.
inline const QString agentGone = QStringLiteral("That agent is no longer connected.");
// The status of a bot whose API key the keyring would not hand over (locked, or not running).
// Why saving a bot with a new API key changed nothing.
inline const QString keyNotStored = QStringLiteral(
    "The API key could not be saved in the keyring, so nothing was changed. Unlock the keyring and try again.");
inline const QString keyUnreadable = QStringLiteral("Its API key could not be read. Unlock the keyring and try again.");
// The status of a bot whose API key the keyring has not handed over yet (it may wait for its unlock prompt).
inline const QString waitingForKeyring = QStringLiteral("Waiting for the keyring…");
// The status of a bot whose new API key had not reached the keyring when Nemba last quit.
inline const QString keyLostLastRun = QStringLiteral(
    "Its new API key was not saved in the keyring before Nemba quit. Enter the key again in Settings.");

} // namespace nemba::registryText
