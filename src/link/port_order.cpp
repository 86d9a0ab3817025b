/*
 * Splits device names into a stem and a trailing number, so that sorting compares the number as a
 * value, and uses that order to choose a default device.
 */
#include "port_order.h"

#include <algorithm>
#include <cstdlib>

namespace plclink {

std::pair<std::string, long> stemAndNumber(const std::string& device) {
    // For "ttyUSB10" this is 6, giving {"ttyUSB", 10}. A name of digits alone works too: npos + 1
    // wraps to 0, leaving an empty stem.
    const std::size_t digits = device.find_last_not_of("0123456789") + 1;
    if (digits == device.size())
        return {device, -1};
    return {device.substr(0, digits), std::strtol(device.c_str() + digits, nullptr, 10)};
}

bool inPortOrder(const std::string& a, const std::string& b) {
    return stemAndNumber(a) < stemAndNumber(b);
}

std::string builtInOrFirstAdapter(const std::string& builtIn,
                                  const std::vector<std::string>& systemPorts,
                                  std::vector<std::string> adapters) {
    const auto present = [&](const std::string& device) {
        return std::find(systemPorts.begin(), systemPorts.end(), device) != systemPorts.end();
    };
    if (present(builtIn))
        return builtIn;
    std::erase_if(adapters, [&](const std::string& device) { return !present(device); });
    std::sort(adapters.begin(), adapters.end(), inPortOrder);
    return adapters.empty() ? builtIn : adapters.front();
}

} // namespace plclink
