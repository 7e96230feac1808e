#include "OmpUIResponse.h"

#include "foundation/data/Json.h"

namespace nemba {

QByteArray encodeOmpUIResponse(const OmpUIResponse &response)
{
    // Written member by member: a JSON object would sort the keys.
    QByteArray line = R"({"type":"extension_ui_response","id":)" + serializeJson(response.id);
    if (response.value)
        line += R"(,"value":)" + serializeJson(*response.value);
    if (response.confirmed)
        line += R"(,"confirmed":)" + serializeJson(*response.confirmed);
    if (response.cancelled)
        line += R"(,"cancelled":)" + serializeJson(*response.cancelled);
    line += "}\n";
    return line;
}

} // namespace nemba
