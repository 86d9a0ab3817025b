#pragma once

#include <array>
#include <string>

// Request frames of the controller link protocol and the catalogue of the twelve fixed requests.
namespace plclink::frames {

inline constexpr char ENQ = 5;
inline constexpr char EOT = 4;
inline constexpr char ETX = 3;

inline constexpr int requestCount = 6;

// The write window's ten data texts D0 to D9, as the operator typed them (UTF-8).
using DataTexts = std::array<std::string, 10>;

// Read request n (1 to 6); throws std::out_of_range for any other n.
std::string readRequest(int n);

// Write request n (1 to 6) carrying the data texts unchanged; throws std::out_of_range for any
// other n.
std::string writeRequest(int n, const DataTexts& d);

} // namespace plclink::frames
