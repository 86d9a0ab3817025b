// The lock folders are writable by every local user, so anything may lie under a lock file's name
// or under the name of the draft this process writes its own lock into. The folder here is a
// temporary one; the file that links point to lies beside it and must stay as it was.
// Input: what lies under the lock's name and under the draft's, then the text they hold.

#include "check.h"
#include "serial_platform.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace plclink;

namespace {

// What may lie under a name in the lock folder. A FIFO would hold a reader that waits for a writer,
// and a link to a device would read from it: neither may be opened.
enum class Entry { none, file, linkToFile, directory, linkToNowhere, fifo, linkToDevice, count };

const std::string device = "/dev/ttyFUZZ0";

struct Place {
    Place() {
        std::string pattern = (fs::temp_directory_path() / "plclink-fuzz-lock-XXXXXX").string();
        FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
        root = pattern;
        folder = root / "lock";
        outside = root / "elsewhere";
    }
    ~Place() { fs::remove_all(root); }
    fs::path root, folder, outside;
};

Place* place;

void plant(const fs::path& path, Entry entry, const std::string& text) {
    switch (entry) {
    case Entry::none:
    case Entry::count:
        break;
    case Entry::file:
        std::ofstream(path, std::ios::binary) << text;
        break;
    case Entry::linkToFile:
        fs::create_symlink(place->outside, path);
        break;
    case Entry::directory:
        fs::create_directory(path);
        break;
    case Entry::linkToNowhere:
        fs::create_symlink(place->root / "nowhere", path);
        break;
    case Entry::fifo:
        FUZZ_CHECK(::mkfifo(path.c_str(), 0644) == 0);
        break;
    case Entry::linkToDevice:
        fs::create_symlink("/dev/zero", path);
        break;
    }
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static Place p;
    place = &p;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto lockEntry = Entry(input.ConsumeIntegralInRange(0, int(Entry::count) - 1));
    const auto draftEntry = Entry(input.ConsumeIntegralInRange(0, int(Entry::count) - 1));
    // Often this process's own PID, which no fuzzer would guess.
    std::string text = input.ConsumeBool() ? std::to_string(::getpid()) : "";
    text += input.ConsumeRemainingBytesAsString();

    fs::remove_all(place->folder);
    fs::create_directory(place->folder);
    std::ofstream(place->outside, std::ios::binary | std::ios::trunc) << text;
    const fs::path lock = place->folder / "LCK..ttyFUZZ0";
    plant(lock, lockEntry, text);
    const fs::path draft = place->folder / ("LTMP." + std::to_string(::getpid()));
    plant(draft, draftEntry, text);
    const std::vector<std::string> folders{place->folder.string()};

    if (const auto holder = platform::lockHolder(device, folders))
        FUZZ_CHECK(!holder->lockFile.empty());
    std::vector<std::string> written;
    if (const auto refused = platform::markHeld(device, folders, written)) {
        FUZZ_CHECK(!refused->holder.lockFile.empty() && written.empty());
    } else {
        for (const std::string& path : written)
            FUZZ_CHECK(path == lock.string() && std::stol(contents(path)) == ::getpid());
    }
    platform::unmark(written);
    FUZZ_CHECK(written.empty());

    // What lay under the draft's name was not this process's to remove.
    if (draftEntry != Entry::none && draftEntry != Entry::count)
        FUZZ_CHECK(fs::symlink_status(draft).type() != fs::file_type::not_found);

    // Nothing outside the lock folder was written, truncated or removed.
    FUZZ_CHECK(contents(place->outside) == text);
    for (const auto& entry : fs::directory_iterator(place->root))
        FUZZ_CHECK(entry.path() == place->folder || entry.path() == place->outside);
    return 0;
}
