/*
 * Builds the request strings for six reads and six writes. Both public functions first check the
 * number, then pick a fixed command and body in a switch and pass them to frame(), which adds the
 * start, station and end; the write side also splices in the operator's texts.
 */
#include "frames.h"

#include <stdexcept>

namespace plclink::frames {
namespace {

// Station "00" and the end character frame every request; the counts and name lengths inside the
// bodies are constants of the catalogue, never derived from the data.
std::string frame(const std::string& commandAndType, const std::string& body) {
    // The std::string around "00" matters: a char plus a bare literal would be pointer arithmetic,
    // not concatenation.
    return ENQ + std::string("00") + commandAndType + body + EOT;
}

// The texts are run together without separator or padding, so an empty one leaves no gap.
std::string joined(const DataTexts& d) {
    std::string all;
    for (const auto& text : d)
        all += text;
    return all;
}

void checkNumber(int n) {
    if (n < 1 || n > requestCount)
        throw std::out_of_range("request number " + std::to_string(n) + " is not 1 to 6");
}

} // namespace

std::string readRequest(int n) {
    checkNumber(n);
    switch (n) {
    case 1:
        return frame("RSS", "01"
                            "08%QW0.3.0");
    case 2:
        return frame("RSB", "08%QW0.3.0"
                            "0A");
    case 3:
        return frame("R02", "04"
                            "05OUT_1"
                            "05OUT_2"
                            "06MOTOR1"
                            "06MOTOR2");
    case 4:
        return frame("R06", "02"
                            "06INT_CV"
                            "07INT_CV1");
    case 5:
        return frame("R1B", "09INT_ARRAY"
                            "0A");
    // Only 6 gets here: 1 to 5 have their own cases and checkNumber has thrown for the rest. The
    // leading 0A is the name's length in hexadecimal, as DINT_ARRAY has ten characters.
    default:
        return frame("R20", "0ADINT_ARRAY"
                            "05");
    }
}

std::string writeRequest(int n, const DataTexts& d) {
    checkNumber(n);
    switch (n) {
    case 1:
        return frame("WSS", "01"
                            "08%QW0.3.0" +
                                d[0]);
    case 2:
        return frame("WSB", "08%QW0.3.0"
                            "0A" +
                                joined(d));
    case 3:
        // Each value follows its own name; D4 to D9 are ignored here.
        return frame("W02", "04"
                            "05OUT_1" +
                                d[0] + "05OUT_2" + d[1] + "06MOTOR1" + d[2] + "06MOTOR2" + d[3]);
    case 4:
        return frame("W06", "02"
                            "06INT_CV" +
                                d[0] + "07INT_CV1" + d[1]);
    case 5:
        return frame("W1B", "09INT_ARRAY"
                            "0A" +
                                joined(d));
    default:
        return frame("W20", "0ADINT_ARRAY"
                            "05" +
                                joined(d));
    }
}

} // namespace plclink::frames
