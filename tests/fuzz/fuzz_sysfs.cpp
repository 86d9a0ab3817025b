// The serial ports and consoles as a sysfs tree tells them: any entry names, any text in the
// entries' type files and in the console's list. The tree is a temporary one built from the input.
// Input: entries (a name, what it is, its type file's text), then the console's list.

#include "check.h"
#include "port_order.h"
#include "serial_platform.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using namespace plclink;

namespace {

fs::path* root;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static struct Place {
        Place() {
            std::string pattern =
                (fs::temp_directory_path() / "plclink-fuzz-sysfs-XXXXXX").string();
            FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
            path = pattern;
        }
        ~Place() { fs::remove_all(path); }
        fs::path path;
    } place;
    root = &place.path;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const fs::path sysfs = *root / "sys";
    const fs::path ttys = sysfs / "class/tty";
    fs::remove_all(sysfs);
    fs::create_directories(ttys / "console");
    fs::create_directories(sysfs / "devices");

    std::set<std::string> names{"console"};
    const int count = input.ConsumeIntegralInRange(0, 16);
    for (int i = 0; i < count; ++i) {
        std::string name = input.ConsumeRandomLengthString(32);
        std::replace(name.begin(), name.end(), '/', '_');
        std::replace(name.begin(), name.end(), '\0', '_');
        const int kind = input.ConsumeIntegralInRange(0, 3);
        const std::string type = input.ConsumeRandomLengthString(16);
        if (name.empty() || name == "." || name == ".." || !names.insert(name).second)
            continue;
        const fs::path entry = ttys / name;
        // As the kernel has them, a link to the device's folder; or the folder itself; or a file,
        // which has no type.
        const fs::path folder = kind == 0 ? sysfs / "devices" / name : entry;
        if (kind == 0) {
            fs::create_directory(folder);
            fs::create_directory_symlink(folder, entry);
        } else if (kind == 3) {
            std::ofstream(entry) << type;
            continue;
        } else {
            fs::create_directory(entry);
        }
        if (kind != 2)
            std::ofstream(folder / "type", std::ios::binary) << type;
    }
    const std::string active = input.ConsumeRemainingBytesAsString();
    std::ofstream(ttys / "console/active", std::ios::binary) << active;

    const std::vector<std::string> ports = platform::serialPorts(sysfs);
    FUZZ_CHECK(std::is_sorted(ports.begin(), ports.end(), inPortOrder));
    for (const std::string& port : ports)
        FUZZ_CHECK(port.starts_with("/dev/") && names.count(port.substr(5)) == 1);

    // The console's list, word by word.
    const std::vector<std::string> consoles = platform::consoles(sysfs);
    std::istringstream words(active);
    std::vector<std::string> expected;
    for (std::string word; words >> word;)
        expected.push_back("/dev/" + word);
    FUZZ_CHECK(consoles == expected);

    const std::string chosen = platform::defaultDevice(1, ports, consoles);
    FUZZ_CHECK(chosen == "/dev/ttyS0" ||
               std::find(ports.begin(), ports.end(), chosen) != ports.end());
    return 0;
}
