#pragma once

#include "foundation/data/Json.h"

namespace nemba {

// Why a bot's or a computer's status changes; every change names one, and the
// transition log prints its raw value.
enum class StatusChangeReason {
    checkStarted,         // a reachability check started
    checkSucceeded,       // a check got an answer
    checkFailed,          // a check or connection attempt failed, or found a configuration problem
    cancelled,            // a check was cancelled; the status goes back to what it was
    pathLost,             // the network path is gone
    configurationChanged, // added, edited, removed, reconciled, unpaired, reconnected, or the start-up status
    parentFailed,         // the bot's computer went offline
    liveTraffic,          // live traffic with the bot or computer succeeded
    linkDropped,          // the link to the computer closed
};

template<>
struct EnumTable<StatusChangeReason>
{
    static constexpr std::string_view name = "StatusChangeReason";
    static constexpr std::array entries{
        EnumEntry<StatusChangeReason>{StatusChangeReason::checkStarted, "checkStarted"},
        EnumEntry<StatusChangeReason>{StatusChangeReason::checkSucceeded, "checkSucceeded"},
        EnumEntry<StatusChangeReason>{StatusChangeReason::checkFailed, "checkFailed"},
        EnumEntry<StatusChangeReason>{StatusChangeReason::cancelled, "cancelled"},
        EnumEntry<StatusChangeReason>{StatusChangeReason::pathLost, "pathLost"},
        EnumEntry<StatusChangeReason>{StatusChangeReason::configurationChanged, "configurationChanged"},
        EnumEntry<StatusChangeReason>{StatusChangeReason::parentFailed, "parentFailed"},
        EnumEntry<StatusChangeReason>{StatusChangeReason::liveTraffic, "liveTraffic"},
        EnumEntry<StatusChangeReason>{StatusChangeReason::linkDropped, "linkDropped"},
    };
};

} // namespace nemba
