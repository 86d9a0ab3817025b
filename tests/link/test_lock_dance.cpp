// Another program acting in the lock folder at the very moments at which this one removes a stale
// lock: in this process at the steps of the dance (platform::steps), or as a run of its own.

#include "child_process.h"
#include "comm_error.h"
#include "controller.h"
#include "failure_text.h"
#include "lock_files.h"
#include "serial_control.h"
#include "serial_platform.h"
#include "std_strings.h"

#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace plclink;
using namespace std::chrono_literals;
using platform::steps::Step;

namespace {

ino_t inode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The names in `folder`, in order.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// What another program does at each step of this process's lock dance while it lives.
class Interleaved {
public:
    using Act = std::function<void(Step, const std::string& path)>;
    explicit Interleaved(Act act) {
        s_act = std::move(act);
        platform::steps::between = [](Step step, const std::string& path) { s_act(step, path); };
    }
    ~Interleaved() {
        platform::steps::between = nullptr;
        s_act = nullptr;
    }
    Interleaved(const Interleaved&) = delete;
    Interleaved& operator=(const Interleaved&) = delete;

private:
    static inline Act s_act;
};

// A process that lives, named as the program it runs (cat), and one that has ended.
struct Processes {
    ChildProcess live{std::vector<std::string>{"cat"}};
    pid_t ended = 0;
    Processes() {
        ChildProcess gone({"true"});
        ended = gone.pid();
        gone.waitForExit(10s);
        // Named as cat only once it has started that, which may be well after the start.
        live.write("running?\n");
        live.readLine(60s);
    }
    std::string liveName() const { return live.name(); }
};

// A lock folder, and the device that the control opens.
struct Line {
    QTemporaryDir dir;
    plcsim::Controller plc{dir.filePath("ttyPLC").toStdString()};
    std::string locks;
    // In `folder`, or in a folder of its own.
    explicit Line(const std::string& folder = {})
        : locks(folder.empty() ? dir.filePath("lock").toStdString() : folder) {
        std::filesystem::create_directories(locks);
    }
    std::string lockName() const {
        return "LCK.." + std::filesystem::path(plc.terminalPath()).filename().string();
    }
    std::string lock() const { return locks + "/" + lockName(); }
    SerialControl control() const {
        return SerialControl(
            PortDevices::platform().withPort(1, plc.devicePath()).withLockFolders({locks}));
    }
    std::string heldBy(const Processes& p, const std::string& lockFile) const {
        return "Port already open (" + plc.devicePath() + ": held by " + p.liveName() + " (PID " +
               std::to_string(p.live.pid()) + "), whose lock file is " + lockFile +
               "; close the port in that program and try again)";
    }
};

// True if a file created in `folder` just after one was removed there gets the removed one's
// inode number, as ext4 gives it.
bool reusesInodes(const std::string& folder) {
    const std::string probe = folder + "/inode-probe";
    writeFile(probe, "1");
    const ino_t first = inode(probe);
    std::filesystem::remove(probe);
    writeFile(probe, "2");
    const bool reused = inode(probe) == first;
    std::filesystem::remove(probe);
    return reused;
}

// A folder on a file system that reuses freed inode numbers: the temporary folder where its file
// system does, else an ext4 image mounted in this test's own mount namespace (which every test
// has, tests/own_lock_folder.sh), where this user may mount one. `missing` tells why there is none.
struct InodeReusingFolder {
    QTemporaryDir dir;
    std::string path, missing, mounted;

    explicit InodeReusingFolder(bool image) {
        path = dir.filePath("lock").toStdString();
        std::filesystem::create_directory(path);
        if (!image) {
            if (!reusesInodes(path))
                missing = "the temporary folder's file system does not reuse inode numbers";
            return;
        }
        if (::geteuid() != 0) {
            missing = "mounting a file system image needs root";
            return;
        }
        const std::string file = dir.filePath("ext4.img").toStdString();
        std::filesystem::resize_file((writeFile(file, ""), file), 4 << 20);
        const std::string mount = dir.filePath("ext4").toStdString();
        std::filesystem::create_directory(mount);
        if (run({"mkfs.ext4", "-q", "-F", file}) != 0 ||
            run({"mount", "-o", "loop", file, mount}) != 0) {
            missing = "no ext4 image could be made and mounted here (mkfs.ext4, a loop device)";
            return;
        }
        mounted = mount;
        path = mount + "/lock";
        std::filesystem::create_directory(path);
        if (!reusesInodes(path))
            missing = "ext4 did not reuse an inode number here";
    }
    ~InodeReusingFolder() {
        if (!mounted.empty())
            run({"umount", mounted});
    }
    static int run(const std::vector<std::string>& command) {
        ChildProcess child(command);
        return child.failure().empty() ? child.waitForExit(60s).value_or(-1) : -1;
    }
};

} // namespace

class TestLockDance : public QObject {
    Q_OBJECT
private slots:
    void staleLockReplacedAtTheSameInode_data();
    void staleLockReplacedAtTheSameInode();
    void liveLockThatCannotGoBack();
    void leftoversOfEndedRuns_data();
    void leftoversOfEndedRuns();
    void runKilledWhileALockIsSetAside();
    void lockFileWrittenShort();
};

void TestLockDance::staleLockReplacedAtTheSameInode_data() {
    QTest::addColumn<bool>("image");
    QTest::newRow("the temporary folder") << false;
    QTest::newRow("an ext4 image") << true;
}

// Another program removes the stale lock and writes its own just before this one sets the stale
// one aside; the file system gives the new lock the freed inode number. The live lock stays, and
// holds the port.
void TestLockDance::staleLockReplacedAtTheSameInode() {
    QFETCH(bool, image);
    InodeReusingFolder folder(image);
    if (!folder.missing.empty())
        QSKIP(folder.missing.c_str());
    Processes processes;
    Line line(folder.path);
    const std::string lock = line.lock();
    writeFile(lock, fhsLock(processes.ended));
    ino_t judged = 0, written = 0;
    Interleaved other([&](Step step, const std::string& path) {
        if (step != Step::judged || path != lock || judged != 0)
            return;
        judged = inode(lock);
        std::filesystem::remove(lock);
        writeFile(lock, fhsLock(processes.live.pid()));
        written = inode(lock);
    });
    SerialControl port = line.control();
    const auto [n, text] = raised([&] { port.setPortOpen(true); });
    // The case that an inode number alone would take for the lock judged.
    QCOMPARE(written, judged);
    QCOMPARE(n, 8005);
    QCOMPARE(text, line.heldBy(processes, lock));
    QCOMPARE(contentsOf(lock), fhsLock(processes.live.pid()));
    QCOMPARE(entries(line.locks), std::set<std::string>{line.lockName()});
}

// A live lock swapped in for the stale one just before it is set aside, then a third entry at the
// lock's name before the live one could go back: the port is not taken, the box names the live
// holder where its lock lies, and its lock goes back to its name at the next look, for any
// program.
void TestLockDance::liveLockThatCannotGoBack() {
    Processes processes;
    Line line;
    const std::string lock = line.lock(), swapped = line.locks + "/swapped";
    writeFile(lock, fhsLock(processes.ended));
    writeFile(swapped, fhsLock(processes.live.pid()));
    std::string aside;
    {
        Interleaved other([&](Step step, const std::string& path) {
            if (step == Step::judged && path == lock && aside.empty()) {
                QCOMPARE(
                    ::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, lock.c_str(), RENAME_EXCHANGE),
                    0);
            } else if (step == Step::setAside && aside.empty()) {
                aside = path;
                // A stale lock, which alone would not hold the port.
                writeFile(lock, fhsLock(processes.ended));
            }
        });
        SerialControl port = line.control();
        const auto [n, text] = raised([&] { port.setPortOpen(true); });
        QVERIFY(!aside.empty());
        QCOMPARE(n, 8005);
        QCOMPARE(text, line.heldBy(processes, aside));
        QCOMPARE(contentsOf(aside), fhsLock(processes.live.pid()));
    }
    // Another program looks next, and finds the third entry stale.
    ChildProcess probe({PORT_PROBE, line.plc.devicePath(), "--locks", line.locks});
    QVERIFY(probe.failure().empty());
    QCOMPARE(probe.readLine(30s),
             std::optional<std::string>("8005 " + line.heldBy(processes, lock)));
    QCOMPARE(probe.waitForExit(10s), std::optional(1));
    QCOMPARE(contentsOf(lock), fhsLock(processes.live.pid()));
    QVERIFY2(!std::filesystem::exists(aside), "the live lock was not given back its name");
    QCOMPARE(line.plc.received(), std::string());
}

// What lies in the lock folder under the names that runs of this program use for a while, and what
// must become of it at the next open: cleared where a run that has ended left it and it names a
// process that has ended; given back its name where it is a live lock; else left as it is.
void TestLockDance::leftoversOfEndedRuns_data() {
    QTest::addColumn<std::string>("name");
    QTest::addColumn<std::string>("kind");  // "file", "link" to a file, "fifo"
    QTest::addColumn<std::string>("names"); // the process its text names: "ended", "live", "none"
    QTest::addColumn<std::string>("after"); // "cleared", "kept", or the name it goes back to
    QTest::addColumn<bool>("taken");        // the name it would go back to holds a live lock
    // ENDED, LIVE and LOCK stand for the PIDs and for the device's lock name.
    const auto row = [](const char* what, const char* name, const char* kind, const char* names,
                        const char* after, bool taken = false) {
        QTest::newRow(what) << std::string(name) << std::string(kind) << std::string(names)
                            << std::string(after) << taken;
    };
    row("a stale lock set aside by an ended run", "LRM.ENDED.0.LOCK", "file", "ended", "cleared");
    row("the same, set aside without its name", "LRM.ENDED.3", "file", "ended", "cleared");
    row("the draft of an ended run", "LTMP.ENDED.a1B2c3", "file", "ended", "cleared");
    row("set aside by a run still going", "LRM.LIVE.0.LOCK", "file", "ended", "kept");
    row("naming no process", "LRM.ENDED.0.LOCK", "file", "none", "kept");
    row("a link to a stale lock", "LRM.ENDED.0.LOCK", "link", "ended", "kept");
    row("a FIFO", "LRM.ENDED.0.LOCK", "fifo", "none", "kept");
    row("a PID beyond any", "LRM.99999999999.0.LOCK", "file", "ended", "kept");
    row("a live lock, its name free", "LRM.ENDED.0.LOCK", "file", "live", "LOCK");
    row("another port's live lock", "LRM.ENDED.0.LCK..ttyOTHER", "file", "live", "LCK..ttyOTHER");
    row("another port's live lock, its name taken", "LRM.ENDED.0.LCK..ttyOTHER", "file", "live",
        "kept", true);
    row("a live lock set aside without its name", "LRM.ENDED.0", "file", "live", "kept");
    row("a live lock under another name", "LRM.ENDED.0.passwd", "file", "live", "kept");
}

void TestLockDance::leftoversOfEndedRuns() {
    QFETCH(std::string, name);
    QFETCH(std::string, kind);
    QFETCH(std::string, names);
    QFETCH(std::string, after);
    QFETCH(bool, taken);
    Processes processes;
    Line line;
    const auto spelled = [&](std::string text) {
        for (const auto& [mark, value] :
             {std::pair<std::string, std::string>{"ENDED", std::to_string(processes.ended)},
              {"LIVE", std::to_string(processes.live.pid())},
              {"LOCK", line.lockName()}})
            if (const std::size_t at = text.find(mark); at != std::string::npos)
                text.replace(at, mark.size(), value);
        return text;
    };
    const std::string left = line.locks + "/" + spelled(name);
    const std::string text = names == "ended"  ? fhsLock(processes.ended)
                             : names == "live" ? fhsLock(processes.live.pid())
                                               : "a note\n";
    QTemporaryDir outside;
    const std::string target = outside.filePath("target").toStdString();
    if (kind == "file") {
        writeFile(left, text);
    } else if (kind == "link") {
        writeFile(target, text);
        std::filesystem::create_symlink(target, left);
    } else {
        QCOMPARE(::mkfifo(left.c_str(), 0644), 0);
    }
    const std::string other = line.locks + "/LCK..ttyOTHER";
    if (taken)
        writeFile(other, fhsLock(processes.live.pid()));

    SerialControl port = line.control();
    const auto [n, said] = raised([&] { port.setPortOpen(true); });
    const std::string backTo = spelled(after);
    if (backTo == line.lockName()) {
        QCOMPARE(said, line.heldBy(processes, line.lock()));
    } else {
        QCOMPARE(said, std::string("no error raised"));
        QCOMPARE(contentsOf(line.lock()), fhsLock(QCoreApplication::applicationPid()));
        port.setPortOpen(false);
    }
    if (after == "cleared") {
        QVERIFY2(!std::filesystem::exists(std::filesystem::symlink_status(left)), "not cleared");
    } else if (after == "kept") {
        struct stat st {};
        QCOMPARE(::lstat(left.c_str(), &st), 0);
        QCOMPARE(S_ISREG(st.st_mode) ? "file" : S_ISLNK(st.st_mode) ? "link" : "fifo", kind);
        if (kind != "fifo")
            QCOMPARE(contentsOf(kind == "link" ? target : left), text);
    } else {
        QVERIFY2(!std::filesystem::exists(left), "still set aside");
        QCOMPARE(contentsOf(line.locks + "/" + backTo), text);
    }
    if (taken)
        QCOMPARE(contentsOf(other), fhsLock(processes.live.pid()));
}

// A run killed between setting a stale lock aside and removing it: what it left is cleared at the
// next open, which takes the port.
void TestLockDance::runKilledWhileALockIsSetAside() {
    Processes processes;
    Line line;
    writeFile(line.lock(), fhsLock(processes.ended));
    ChildProcess killed(
        {PORT_PROBE, line.plc.devicePath(), "--locks", line.locks, "--killed-when-set-aside"});
    QVERIFY(killed.failure().empty());
    QCOMPARE(killed.waitForExit(30s), std::nullopt);
    const std::set<std::string> leftBehind = entries(line.locks);
    QCOMPARE(leftBehind.size(), std::size_t(1));
    QVERIFY2(leftBehind.begin()->starts_with("LRM."), leftBehind.begin()->c_str());

    SerialControl port = line.control();
    port.setPortOpen(true);
    QVERIFY(port.portOpen());
    QCOMPARE(entries(line.locks), std::set<std::string>{line.lockName()});
    QCOMPARE(contentsOf(line.lock()), fhsLock(QCoreApplication::applicationPid()));
}

// A lock file written only in part, here at a limit on the size of the files a process may write,
// fails the open for the reason that the system gave, not for one left from an earlier call.
void TestLockDance::lockFileWrittenShort() {
    Line line;
    // Ignored, the limit fails the write that goes beyond it instead of ending the process.
    ChildProcess probe({"prlimit", "--fsize=5", "sh", "-c", "trap '' XFSZ && exec \"$@\"", "sh",
                        PORT_PROBE, line.plc.devicePath(), "--locks", line.locks});
    QVERIFY(probe.failure().empty());
    QCOMPARE(probe.readLine(30s),
             std::optional<std::string>(
                 "8102 Could not lock the port (" + line.plc.devicePath() +
                 ": File too large; the lock file " + line.lock() +
                 " could not be written, so other programs would not see that the port is in "
                 "use)"));
    QCOMPARE(probe.waitForExit(10s), std::optional(1));
    QCOMPARE(entries(line.locks), std::set<std::string>{});
    QCOMPARE(line.plc.received(), std::string());
}

QTEST_GUILESS_MAIN(TestLockDance)
#include "test_lock_dance.moc"
