// The device names that the system lists (sysfs entries, Windows' registry) are sorted and chosen
// from; any name may be there. Input: three names, then the rest as the system's list.

#include "check.h"
#include "port_order.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

using namespace plclink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string a = input.ConsumeRandomLengthString(64);
    const std::string b = input.ConsumeRandomLengthString(64);
    const std::string c = input.ConsumeRandomLengthString(64);
    std::vector<std::string> ports;
    while (input.remaining_bytes() > 0 && ports.size() < 64)
        ports.push_back(input.ConsumeRandomLengthString(64));

    // The number is what follows the name, and nothing is lost between them.
    for (const std::string& name : {a, b, c}) {
        const auto [stem, number] = stemAndNumber(name);
        FUZZ_CHECK(name.starts_with(stem) && (number < 0) == (stem == name));
    }
    // std::sort needs a strict weak order: irreflexive, asymmetric, transitive, and with
    // transitive equivalence.
    const auto before = [](const std::string& x, const std::string& y) {
        return inPortOrder(x, y);
    };
    const auto same = [&](const std::string& x, const std::string& y) {
        return !before(x, y) && !before(y, x);
    };
    FUZZ_CHECK(!before(a, a) && !(before(a, b) && before(b, a)));
    FUZZ_CHECK(!(before(a, b) && before(b, c)) || before(a, c));
    FUZZ_CHECK(!(same(a, b) && same(b, c)) || same(a, c));

    std::vector<std::string> sorted = ports;
    std::sort(sorted.begin(), sorted.end(), inPortOrder);
    FUZZ_CHECK(std::is_sorted(sorted.begin(), sorted.end(), inPortOrder));

    // The chosen device is the built-in one or one of the adapters the system has.
    const std::string chosen = builtInOrFirstAdapter(a, ports, {b, c});
    const auto listed = std::find(ports.begin(), ports.end(), chosen) != ports.end();
    FUZZ_CHECK(chosen == a || ((chosen == b || chosen == c) && listed));
    return 0;
}
