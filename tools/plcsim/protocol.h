#pragma once

#include <map>
#include <string>
#include <vector>

namespace plcsim {

// The controller's memory: the data last written to each variable, element by element.
using Memory = std::map<std::string, std::vector<std::string>>;

// The answer to one request frame (ENQ to EOT): ACK, station, command, command type, the data read
// (reads only) and ETX; or, for a frame that cannot be taken apart, NAK, whatever station, command
// and type it carried, a four-character error code and ETX. Writes update `memory`.
std::string answer(const std::string& frame, Memory& memory);

inline constexpr char ACK = 6;
inline constexpr char NAK = 21;

} // namespace plcsim
