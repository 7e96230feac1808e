#include "TestHost.h"

#include <QtGlobal>

namespace nemba {

bool runsInTestHost()
{
    static const bool inTestHost = qEnvironmentVariableIsSet("XCTestConfigurationFilePath");
    return inTestHost;
}

} // namespace nemba
