#include "BackendSelecting.h"

#include "LanguageModel.h"

namespace nemba {

// Placeholder until the on-device selector lands: no model, no selector.
std::unique_ptr<BackendSelecting> makeOnDeviceSelector(LanguageModel &)
{
    return nullptr;
}

} // namespace nemba
