// The write requests carry whatever the operator typed into the data boxes, any UTF-8 text of any
// length; the frame around it is fixed. Input: the request number, then the ten texts.

#include "check.h"
#include "frames.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <stdexcept>

using namespace plclink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int n = input.ConsumeIntegralInRange(-1, frames::requestCount + 1);
    frames::DataTexts texts;
    for (std::string& text : texts)
        text = input.ConsumeRandomLengthString();

    const bool known = n >= 1 && n <= frames::requestCount;
    try {
        const std::string read = frames::readRequest(n);
        const std::string write = frames::writeRequest(n, texts);
        FUZZ_CHECK(known);
        // Every frame runs from ENQ to EOT, with the station first.
        for (const std::string& frame : {read, write})
            FUZZ_CHECK(frame.starts_with(std::string(1, frames::ENQ) + "00") &&
                       frame.ends_with(frames::EOT));
        // The data texts travel unchanged: the first is in every write request.
        FUZZ_CHECK(write.find(texts[0]) != std::string::npos);
    } catch (const std::out_of_range&) {
        FUZZ_CHECK(!known);
    }
    return 0;
}
