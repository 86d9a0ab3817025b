#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plclink {

// A device's name without its number, and the number at its end (-1 if it has none).
std::pair<std::string, long> stemAndNumber(const std::string& device);

// Devices by name and, within a name, in number order: COM2 before COM10, ttyUSB2 before ttyUSB10.
bool inPortOrder(const std::string& a, const std::string& b);

// The device of a port when none was chosen: `builtIn` if the system has it, else the lowest
// numbered of the `adapters` that the system has, else `builtIn` all the same, so that the error
// names the port the operator expects.
std::string builtInOrFirstAdapter(const std::string& builtIn,
                                  const std::vector<std::string>& systemPorts,
                                  std::vector<std::string> adapters);

} // namespace plclink
