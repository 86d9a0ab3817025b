/*
 * Turns a failure number into the fixed English text that CommError hands to its runtime_error
 * base, so the wording of every such exception comes from a single table.
 */
#include "comm_error.h"

#include <map>

namespace plclink::commerr {

std::string describe(std::int32_t number) {
    static const std::map<std::int32_t, std::string> descriptions{
        {deviceUnavailable, "Device unavailable"},
        {invalidPropertyValue, "Invalid property value"},
        {portOpened, "Operation not valid while the port is opened"},
        {invalidPortNumber, "Invalid Port Number"},
        {portAlreadyOpen, "Port already open"},
        {cannotSetCommState, "Could not set comm state"},
        {portNotOpen, "Operation valid only when the port is open"},
        {readError, "Error reading comm device"},
        {writeError, "Error writing comm device"},
        {lockNotWritten, "Could not lock the port"},
    };
    const auto it = descriptions.find(number);
    // A number outside the table still gets a text: 7 gives "Error 7".
    return it != descriptions.end() ? it->second : "Error " + std::to_string(number);
}

} // namespace plclink::commerr
