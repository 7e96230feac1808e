#pragma once

#include "FileReference.h"

#include <QList>
#include <QString>

namespace nemba {

// Rules for bringing what a bot recorded into the local turns.
namespace DelegationReconciliation {

// The answer of a turn whose bot sent files and no text: "Returned 2 images
// and 1 file and no text. They are attached to your reply."
[[nodiscard]] QString filesOnlyReply(const QList<FileReference> &media);

} // namespace DelegationReconciliation

} // namespace nemba
