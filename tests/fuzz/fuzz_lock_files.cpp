// The lock folders are writable by every local user, so anything may lie under a lock file's name
// or under the name of the draft this process writes its own lock into. The folder here is a
// temporary one; the file that links point to lies beside it and must stay as it was.
// Input: what lies under the lock's name and under the draft's, which process the text they hold
// starts with, what lies under a name that runs of this program give a lock for a while (set
// aside, or being written), then the rest of the text.

#include "check.h"
#include "serial_platform.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace plclink;

namespace {

// What may lie under a name in the lock folder. A FIFO would hold a reader that waits for a writer,
// and a link to a device would read from it: neither may be opened.
enum class Entry { none, file, linkToFile, directory, linkToNowhere, fifo, linkToDevice, count };

const std::string device = "/dev/ttyFUZZ0";

// A process that has ended, which the leftovers of an ended run name.
pid_t ended = 0;

// The names that runs of this program give an entry for a while, ENDED and OWN standing for the
// PIDs of a run that has ended and of this one.
const char* const leftoverNames[] = {
    "",
    "LRM.ENDED.0.LCK..ttyFUZZ0",
    "LRM.ENDED.7",
    "LTMP.ENDED.a1B2c3",
    "LRM.OWN.0.LCK..ttyFUZZ0",
    "LRM.ENDED.0.LCK..ttyOTHER",
    "LRM.ENDED.0.passwd",
};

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

std::string spelled(std::string name) {
    for (const auto& [mark, pid] :
         {std::pair<std::string, pid_t>{"ENDED", ended}, {"OWN", ::getpid()}})
        if (const std::size_t at = name.find(mark); at != std::string::npos)
            name.replace(at, mark.size(), std::to_string(pid));
    return name;
}

ino_t inode(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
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
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    FUZZ_CHECK(child > 0 && ::waitpid(child, nullptr, 0) == child);
    ended = child;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto lockEntry = Entry(input.ConsumeIntegralInRange(0, int(Entry::count) - 1));
    const auto draftEntry = Entry(input.ConsumeIntegralInRange(0, int(Entry::count) - 1));
    // Often this process's own PID, or one that has ended, which no fuzzer would guess.
    const int named = input.ConsumeIntegralInRange(0, 2);
    std::string text = named == 1   ? std::to_string(::getpid())
                       : named == 2 ? std::to_string(ended)
                                    : "";
    const std::string leftoverName = spelled(
        leftoverNames[input.ConsumeIntegralInRange<std::size_t>(0, std::size(leftoverNames) - 1)]);
    const auto leftoverEntry = Entry(input.ConsumeIntegralInRange(0, int(Entry::count) - 1));
    text += input.ConsumeRemainingBytesAsString();

    fs::remove_all(place->folder);
    fs::create_directory(place->folder);
    std::ofstream(place->outside, std::ios::binary | std::ios::trunc) << text;
    const fs::path lock = place->folder / "LCK..ttyFUZZ0";
    plant(lock, lockEntry, text);
    const fs::path draft = place->folder / ("LTMP." + std::to_string(::getpid()));
    plant(draft, draftEntry, text);
    std::vector<fs::path> planted{lock, draft};
    const fs::path leftover = place->folder / leftoverName;
    if (!leftoverName.empty()) {
        plant(leftover, leftoverEntry, text);
        planted.push_back(leftover);
    }
    // What provably names no process (no digit, and not the size of a binary PID), what is no
    // regular file, and what a run that still goes left stays in the folder, under its name or,
    // set aside and given back, under the lock's.
    std::set<ino_t> staying;
    for (const fs::path& path : planted) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode) ||
            (text.find_first_of("0123456789") == std::string::npos && text.size() != sizeof(int)) ||
            (path == leftover &&
             leftoverName.starts_with("LRM." + std::to_string(::getpid()) + ".")))
            staying.insert(st.st_ino);
    }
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
    std::set<ino_t> left;
    for (const auto& entry : fs::directory_iterator(place->folder))
        left.insert(inode(entry.path()));
    for (ino_t stays : staying)
        FUZZ_CHECK(left.contains(stays));

    // Nothing outside the lock folder was written, truncated or removed.
    FUZZ_CHECK(contents(place->outside) == text);
    for (const auto& entry : fs::directory_iterator(place->root))
        FUZZ_CHECK(entry.path() == place->folder || entry.path() == place->outside);
    return 0;
}
