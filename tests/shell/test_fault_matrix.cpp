// Faults of the line, the controller and the operator's input, each with what the operator must
// see; end to end, the program's windows against the simulated controller over a pseudo-terminal.

#include "bytes_string.h"
#include "child_process.h"
#include "controller.h"
#include "cpu_time.h"
#include "main_window.h"
#include "memory.h"
#include "message_boxes.h"
#include "pace.h"
#include "read_window.h"
#include "sysfs_tree.h"
#include "write_window.h"

#include <QDir>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Fault = plcsim::Behaviour::Fault;

namespace {

// An octal escape takes at most three digits, so "\00500" is the control character 005 followed by
// the text "00". The two digits before the device name are its length: "%QW0.3.0" has eight
// characters, hence "08".
const std::string read1 = "\00500RSS0108%QW0.3.0\004";
const QString read1Answer = "\00600RSS01040000\003";
const std::string write1Answer = "\00600WSS\003";
const QString timeOut = "Time Out Error";

// True if another control can open `device` now, that is if nobody holds it.
bool released(const std::string& device) {
    // Just the device of port 1 is changed here. Program's own lock folder is not passed on, so
    // the answer tells of the device itself rather than of a file in that folder. Any CommError
    // counts as "not released", a missing device included, so ask while the controller's terminal
    // still exists.
    plclink::SerialControl other(plclink::PortDevices::platform().withPort(1, device));
    try {
        other.setPortOpen(true);
    } catch (const plclink::CommError&) {
        return false;
    }
    return true;
}

// Counts boxes that are visible at this moment, so two boxes stacked in nested event loops give 2.
// The cast yields null for other top-level widgets, and the condition adds 0 or 1 to the count.
int messageBoxesOnScreen() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox*>(w) && w->isVisible();
    return n;
}

// Makes the folder and its parents and hands back the path, so that it can stand in a member
// initialiser or a chain of calls: the folder is there before the window that gets its name is
// built.
std::string madeFolder(const QString& path) {
    QDir().mkpath(path);
    return path.toStdString();
}

// A stale lock file of root's for `terminal` in the machine's own lock folder, where the tests
// can reach it (PLCLINK_TEST_MACHINE_LOCKS), while the terminal is held open: such a file, which
// another program left, must not change what any row sees, for the tests have a lock folder of
// their own. It names a process that has ended, and only root may remove it. Nothing is planted
// where a file of that name already lies, nor by a user who is not root. A row that lets the
// terminal go takes it away first: another program may be given that terminal next.
class StaleMachineLock {
public:
    explicit StaleMachineLock(const std::string& terminal) {
        const char* machine = std::getenv("PLCLINK_TEST_MACHINE_LOCKS");
        if (!machine || ::geteuid() != 0)
            return;
        // The process number is taken while `true` is known, but it is of use only once that
        // process has exited with 0: written earlier, it would name a live process, and the lock
        // would not be stale.
        ChildProcess ended({"true"});
        const pid_t pid = ended.pid();
        if (ended.waitForExit(10s) != std::optional(0))
            return;
        const std::string path =
            std::string(machine) + "/LCK.." + std::filesystem::path(terminal).filename().string();
        // O_EXCL makes the check for an existing file and the creation one step: if the name is
        // taken, the open fails, m_path stays empty, and the destructor leaves the other program's
        // file alone.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        char text[16];
        // The number is right-aligned in ten columns with a newline, the usual form of such lock
        // files. For process 4242 that is six spaces, "4242" and the newline: 11 bytes, which with
        // the closing NUL fit into the 16.
        const int n = std::snprintf(text, sizeof text, "%10ld\n", long(pid));
        const bool written = ::write(fd, text, std::size_t(n)) == n;
        ::close(fd);
        // A short write counts as a failure too. The file has to go here, before qFatal ends the
        // program: m_path is not set yet, and no destructor would run to remove a half-written
        // lock from the machine's folder.
        if (!written) {
            ::unlink(path.c_str());
            qFatal("could not write %s", path.c_str());
        }
        // Set last, when the file is complete: a path in m_path means that this object created the
        // file and has to remove it.
        m_path = path;
    }
    ~StaleMachineLock() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    // Two objects with the same path would both unlink it, and the second could take away a file
    // that another program has made there since.
    StaleMachineLock(const StaleMachineLock&) = delete;
    StaleMachineLock& operator=(const StaleMachineLock&) = delete;

private:
    // Empty when nothing was planted.
    std::string m_path;
};

// The program with both operator windows, port 1 a link to the controller's terminal; its lock
// files in a folder of its own.
struct Program {
    // The order of the members matters. The folder comes first because the paths lie in it, the
    // controller before the stale lock because the lock needs its terminal's name, and the window
    // after both. Destruction runs backwards: the window goes first, then the lock file, and only
    // then the terminal that the file names.
    QTemporaryDir dir;
    std::string device = dir.filePath("ttyPLC").toStdString();
    std::string locks = madeFolder(dir.filePath("lock"));
    // Optional, so that a row can take the controller away and put a new one at the same path
    // while the window lives on. While it is empty, lockFile() must not be called, since that
    // reads the terminal's name from it.
    std::optional<plcsim::Controller> plc{std::in_place, device};
    std::optional<StaleMachineLock> staleLock{std::in_place, plc->terminalPath()};
    // The two system ports are fixed names, so that the messages that list them read the same on
    // every machine. The lock folder is the one made above, which lets a row plant lock files and
    // run a second instance against the same folder.
    MainWindow main{plclink::PortDevices::platform()
                        .withPort(1, device)
                        .withSystemPorts({"/dev/ttyS0", "/dev/ttyUSB0"})
                        .withLockFolders({locks})};
    MessageBoxes boxes;

    // Both actions are triggered before a scenario runs, because read() and write() dereference
    // the window pointers without a check. Rows may close a window and still use these accessors:
    // closing hides it.
    Program() {
        main.show();
        main.readAction->trigger();
        main.writeAction->trigger();
    }
    ReadWindow& read() { return *main.readWindow(); }
    WriteWindow& write() { return *main.writeWindow(); }
    QString display() { return read().receiveDisplay->text(); }
    // The lock file that programs leave for the device behind port 1.
    std::string lockFile() const {
        // Named after the terminal that the link leads to, not after the link: for a terminal
        // /dev/pts/5 the file is LCK..5, never LCK..ttyPLC.
        return locks + "/LCK.." + std::filesystem::path(plc->terminalPath()).filename().string();
    }
    std::vector<QString> messages() const {
        std::vector<QString> texts;
        for (const auto& m : boxes.shown)
            texts.push_back(m.text);
        return texts;
    }
};

using Scenario = std::function<void(Program&)>;

} // namespace

// Lets a test data column carry the type. The macro has to stand at global scope, which is why the
// unnamed namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(Scenario)

namespace {

// The line and the device: hung up, missing, held by another program or control, denied.
void addLineAndDeviceFaults() {
    QTest::newRow("controller hangs up mid-answer") << Scenario([](Program& p) {
        p.staleLock.reset();
        p.plc->setBehaviour(plcsim::faulty(Fault::hangUp, 5));
        // The processor time that this thread uses in a quiet wait of 300 ms, as the measure for
        // the same wait with the error box up. A loop that spun on the dead line would use most of
        // the 300 ms, well beyond the 100 ms allowed over idle.
        const auto idle = threadCpuTimeOfWait(300);
        std::chrono::nanoseconds cpuWhileReported{};
        p.boxes.whileShown = [&](QMessageBox*) { cpuWhileReported = threadCpuTimeOfWait(300); };
        p.read().requestButtons[0]->click();
        const std::vector<QString> expected{"COM1 is Error reading comm device (" +
                                            QString::fromStdString(p.device) +
                                            ": the line was hung up)."};
        QCOMPARE(p.messages(), expected);
        QCOMPARE(p.display(), QString("8020"));
        QVERIFY2(cpuWhileReported < idle + 100ms, "no spin while the error is on screen");
        p.boxes.whileShown = [](QMessageBox*) {};
        // The controller gets its normal behaviour back before it returns to the line, so the next
        // read is answered in full. The window and its control are the same as before the hang-up:
        // the operator need not restart anything.
        p.plc->setBehaviour({});
        p.plc->comeBack();
        p.read().requestButtons[0]->click();
        QCOMPARE(p.display(), read1Answer);
    });

    QTest::newRow("no such device for port 1") << Scenario([](Program& p) {
        p.staleLock.reset();
        p.plc.reset();
        p.read().requestButtons[0]->click();
        const std::vector<QString> expected{"COM1 is Device unavailable (" +
                                            QString::fromStdString(p.device) +
                                            ": No such file or directory; this system's "
                                            "serial ports are /dev/ttyS0, /dev/ttyUSB0; plug in "
                                            "a USB adapter, or pin a device when building: cmake "
                                            "-DPLCLINK_PORT1_DEVICE=/dev/ttyS0)."};
        QCOMPARE(p.messages(), expected);
        QCOMPARE(p.display(), QString("68"));
        // A new controller at the same path: the window looks the device up again at the next
        // click. Having started empty, this controller must have received exactly the one frame of
        // that click.
        p.plc.emplace(p.device);
        p.read().requestButtons[0]->click();
        QCOMPARE(p.display(), read1Answer);
        QCOMPARE(p.plc->received(), read1);
    });

    QTest::newRow("device held by another process") << Scenario([](Program& p) {
        // -o: the lock is held by flock itself, not by the sleep it starts.
        ChildProcess holder({"flock", "-o", p.plc->terminalPath(), "sleep", "30"});
        QCOMPARE(holder.failure(), std::string());
        // flock gives no sign when it has the lock, so the row gives it 300 ms. A click that came
        // earlier could find the terminal free.
        QTest::qWait(300);
        p.write().requestButtons[0]->click();
        QCOMPARE(p.write().receiveDisplay->bytes(), std::string("8005"));
        const std::vector<QString> expected{"COM1 is Port already open (" +
                                            QString::fromStdString(p.device) +
                                            ": held by another control or program)."};
        QCOMPARE(p.messages(), expected);
        // The refusal must come before anything goes out: no character may reach the line while
        // someone else holds it.
        QCOMPARE(p.plc->received(), std::string());
        holder.kill();
        p.write().requestButtons[0]->click();
        QCOMPARE(p.write().receiveDisplay->bytes(), std::string("\00600WSS\003"));
    });

    QTest::newRow("port locked by a program that keeps a lock file alone") << Scenario(
        [](Program& p) {
            ChildProcess holder({"sleep", "30"});
            QVERIFY(holder.failure().empty());
            // Between fork and exec a child still bears the name of the program that started it.
            // The expected message contains the holder's name, so the row waits until it has
            // become "sleep".
            QTRY_COMPARE_WITH_TIMEOUT(holder.name(), std::string("sleep"), scaledMs(5000));
            // As minicom leaves it, and older than the toolkit's 30 s for a stale lock.
            char text[64];
            // The file says "minicom", but the process with that number is called "sleep". The
            // message expected below names the process, so the name has to come from the system
            // and not from the text of the file.
            std::snprintf(text, sizeof text, "%10lld minicom operator\n",
                          static_cast<long long>(holder.pid()));
            std::ofstream(p.lockFile()) << text;
            // Sixty seconds back is twice that age. The process named in the file is alive, so the
            // lock must still count however old the file is.
            std::filesystem::last_write_time(p.lockFile(),
                                             std::filesystem::file_time_type::clock::now() - 60s);
            p.write().requestButtons[0]->click();
            QCOMPARE(p.write().receiveDisplay->bytes(), std::string("8005"));
            const std::vector<QString> expected{
                "COM1 is Port already open (" + QString::fromStdString(p.device) + ": held by " +
                QString::fromStdString(holder.name()) + " (PID " + QString::number(holder.pid()) +
                "), whose lock file is " + QString::fromStdString(p.lockFile()) +
                "; close the port in that program and try again)."};
            QCOMPARE(p.messages(), expected);
            QCOMPARE(p.plc->received(), std::string());
            // Its lock is stale once it has ended.
            holder.kill();
            p.write().requestButtons[0]->click();
            QCOMPARE(p.write().receiveDisplay->bytes(), write1Answer);
        });

    QTest::newRow("port locked by a program whose name is markup and reverses the line")
        << Scenario([](Program& p) {
               // Any local user may give a program such a name: the name of the file it runs.
               const std::string name = "\u202E<h1>x<!--";
               const std::string program =
                   p.dir.filePath(QString::fromStdString(name)).toStdString();
               // Linux names a process after the last part of the path it was started by, cut to
               // 15 bytes. The name here takes 12: three for U+202E in UTF-8 and nine for the
               // rest, so it arrives whole.
               std::filesystem::create_symlink(
                   QStandardPaths::findExecutable("sleep").toStdString(), program);
               ChildProcess holder({program, "30"});
               QVERIFY(holder.failure().empty());
               QTRY_COMPARE_WITH_TIMEOUT(holder.name(), name, scaledMs(5000));
               char text[32];
               std::snprintf(text, sizeof text, "%10lld\n", static_cast<long long>(holder.pid()));
               std::ofstream(p.lockFile()) << text;
               // Starts as a value other than the expected one, so that the comparison fails if no
               // box ever came up to set it.
               Qt::TextFormat format = Qt::AutoText;
               p.boxes.whileShown = [&](QMessageBox* box) { format = box->textFormat(); };
               p.read().requestButtons[0]->click();
               QCOMPARE(p.display(), QString("8005"));
               // The direction override is written out as "<RLO>", and the name stands between the
               // isolate characters U+2068 and U+2069, so that it cannot reorder the text around
               // it. The markup stays as typed, which holds on screen because the box shows plain
               // text.
               const std::vector<QString> expected{
                   "COM1 is Port already open (" + QString::fromStdString(p.device) + ": held by " +
                   QChar(0x2068) + "<RLO><h1>x<!--" + QChar(0x2069) + " (PID " +
                   QString::number(holder.pid()) + "), whose lock file is " +
                   QString::fromStdString(p.lockFile()) +
                   "; close the port in that program and try again)."};
               QCOMPARE(p.messages(), expected);
               QCOMPARE(format, Qt::PlainText);
               holder.kill();
           });

    QTest::newRow("port held by another instance of the program") << Scenario([](Program& p) {
        // The other instance uses the same lock folder as the window, otherwise its lock file
        // would go unseen. The row waits for its "open" line before the click, since until then
        // the port may still be free.
        ChildProcess other({PORT_PROBE, p.device, "--hold", "--locks", p.locks});
        QCOMPARE(other.readLine(10s), std::optional<std::string>("open"));
        p.write().requestButtons[0]->click();
        const std::vector<QString> expected{
            "COM1 is Port already open (" + QString::fromStdString(p.device) + ": held by " +
            QString::fromStdString(other.name()) + " (PID " + QString::number(other.pid()) +
            "), whose lock file is " + QString::fromStdString(p.lockFile()) +
            "; close the port in that program and try again)."};
        QCOMPARE(p.messages(), expected);
        QCOMPARE(p.write().receiveDisplay->bytes(), std::string("8005"));
        // Closing its input lets the other instance end by itself, with exit code 0, so this row
        // covers a port given back in an orderly way. The row with SIGKILL covers the other
        // ending.
        other.closeInput();
        QCOMPARE(other.waitForExit(10s), std::optional(0));
        p.write().requestButtons[0]->click();
        QCOMPARE(p.write().receiveDisplay->bytes(), write1Answer);
    });

    QTest::newRow("FIFO planted as the port's lock file") << Scenario([](Program& p) {
        // Opening a FIFO for reading normally waits until a writer comes. Reading the lock file in
        // that way would freeze the window on a name that anyone with access to the folder can
        // create.
        QCOMPARE(::mkfifo(p.lockFile().c_str(), 0666), 0);
        // Should the click wait for a writer, one comes, too late for the bound.
        const qint64 boundMs = scaledMs(5000);
        // Sleeps in steps of 10 ms for the bound and one second more: a bound of 5000 ms gives 600
        // steps, or 6 s. A blocked click is thus let go and fails the time check instead of
        // hanging the test. When the row ends, the thread's destructor asks it to stop and joins
        // it, and the short steps keep that quick.
        std::jthread rescuer([lock = p.lockFile(), boundMs](std::stop_token stop) {
            for (qint64 i = 0; i < boundMs / 10 + 100 && !stop.stop_requested(); ++i)
                std::this_thread::sleep_for(10ms);
            // Without a reader, a non-blocking open for writing fails at once, so the rescuer
            // cannot get stuck on the FIFO itself.
            const int fd = ::open(lock.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        });
        QElapsedTimer clock;
        clock.start();
        p.read().requestButtons[0]->click();
        QVERIFY2(clock.elapsed() < boundMs, QByteArray::number(clock.elapsed()) + " ms");
        const std::vector<QString> expected{
            "COM1 is Port already open (" + QString::fromStdString(p.device) + ": locked by " +
            QString::fromStdString(p.lockFile()) +
            ", which names no process; if no program uses the port, an administrator can remove "
            "that file)."};
        QCOMPARE(p.messages(), expected);
        QCOMPARE(p.display(), QString("8005"));
        QCOMPARE(p.plc->received(), std::string());
        std::filesystem::remove(p.lockFile());
        p.read().requestButtons[0]->click();
        QCOMPARE(p.display(), read1Answer);
    });

    QTest::newRow("lock file naming this program, left without the port held")
        << Scenario([](Program& p) {
               char text[32];
               // This process is alive, so a check for a living owner alone would refuse the port
               // to the very program that asks. The click must go through, and the file must be
               // gone once the exchange has closed the port.
               std::snprintf(text, sizeof text, "%10lld\n",
                             static_cast<long long>(QCoreApplication::applicationPid()));
               std::ofstream(p.lockFile()) << text;
               p.write().requestButtons[0]->click();
               QCOMPARE(p.write().receiveDisplay->bytes(), write1Answer);
               QVERIFY(p.messages().empty());
               QVERIFY(!std::filesystem::exists(p.lockFile()));
           });

    QTest::newRow("lock of another instance killed by SIGKILL") << Scenario([](Program& p) {
        ChildProcess killed({PORT_PROBE, p.device, "--hold", "--locks", p.locks});
        QCOMPARE(killed.readLine(10s), std::optional<std::string>("open"));
        killed.kill();
        // Makes sure that the row tests what it claims: a killed process cannot clean up, so its
        // lock file has to be there still when the click comes.
        QVERIFY(std::filesystem::exists(p.lockFile()));
        p.write().requestButtons[0]->click();
        QCOMPARE(p.write().receiveDisplay->bytes(), write1Answer);
        QVERIFY(p.messages().empty());
        // Never both on the line: the next instance gets it only once this one has let go.
        ChildProcess next({PORT_PROBE, p.device, "--hold", "--locks", p.locks});
        QCOMPARE(next.readLine(10s), std::optional<std::string>("open"));
        p.write().requestButtons[0]->click();
        QCOMPARE(p.write().receiveDisplay->bytes(), std::string("8005"));
        QCOMPARE(p.messages().size(), std::size_t(1));
        // One frame for the two clicks: the first was answered, and the second, refused while the
        // next instance held the port, sent nothing.
        QCOMPARE(p.plc->frames().size(), std::size_t(1));
        next.closeInput();
        QCOMPARE(next.waitForExit(10s), std::optional(0));
    });

    // As a user of no group: only a group that may read and write the device is worth joining.

    const struct {
        const char* shape;
        mode_t mode;
        const char* group;
        const char* advice;
    } permissions[] = {
        {"0660 root:dialout", 0660, "dialout",
         "the user must be a member of the group dialout, which owns the device, and log in again"},
        {"0640 root:dialout", 0640, "dialout",
         "the device is crw-r----- root:dialout, so only root may read and write it"},
        {"0600 root:root", 0600, "root",
         "the device is crw------- root:root, so only root may read and write it"},
    };
    // The scenario runs long after this function has returned, so it takes its own copy of the
    // table entry instead of a reference into the local array.
    for (const auto& shape : permissions)
        QTest::addRow("device of mode %s that the user may not open", shape.shape)
            << Scenario([shape](Program& p) {
                   // Root is needed twice: to change the terminal's owner and mode, and to start
                   // the probe under another user number.
                   if (::geteuid() != 0)
                       QSKIP("runs the other program as another user, which needs root");
                   const std::string tty = p.plc->terminalPath();
                   const ::group* owner = ::getgrnam(shape.group);
                   QVERIFY(owner);
                   QCOMPARE(::chown(tty.c_str(), 0, owner->gr_gid), 0);
                   QCOMPARE(::chmod(tty.c_str(), shape.mode), 0);
                   // With user and group 65534 and no further groups, only the last digit of the
                   // mode applies. It is 0 in all three shapes, so each open fails and what
                   // differs is the advice alone.
                   ChildProcess other({"setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups", PORT_PROBE, tty});
                   const std::optional<int> exitCode = other.waitForExit(10s);
                   QVERIFY(exitCode);
                   // 126 and 127 are the customary codes for a command that cannot be run or
                   // cannot be found. They come from the launcher, not from the probe, so they say
                   // nothing about the device.
                   if (*exitCode == 126 || *exitCode == 127)
                       QSKIP("the build directory cannot be reached by another user");
                   QString advice = shape.advice;
                   // In mode 0660 the group may already read and write, and joining it is enough.
                   // In 0640 it may only read, and in 0600 it may do nothing, so there the
                   // device's mode has to change as well, and the message adds the rule for that.
                   if (shape.mode != 0660)
                       advice +=
                           "; an administrator can let the group dialout read and write it "
                           "with a udev rule such as KERNEL==\"" +
                           QString::fromStdString(std::filesystem::path(tty).filename().string()) +
                           "\", GROUP=\"dialout\", MODE=\"0660\" in /etc/udev/rules.d/, and "
                           "the user must then be a member of dialout";
                   QCOMPARE(QString::fromStdString(other.readAll(1s)).trimmed(),
                            "68 Device unavailable (" + QString::fromStdString(tty) +
                                ": Permission denied; " + advice + ")");
               });
}

// Answers the controller gets wrong: late, too long, too slow, with bytes of every kind.
void addAnswerFaults() {
    QTest::newRow("flood without ETX, then the window is closed") << Scenario([](Program& p) {
        p.plc->setBehaviour(plcsim::faulty(Fault::flood));
        QElapsedTimer clock;
        qint64 longestGap = 0, lastTick = 0;
        QTimer ticker;
        // The click below returns when the exchange is over, so the row watches from a timer that
        // the exchange's own event processing must serve. The longest gap between two ticks tells
        // how long the window was dead to the operator, and closing it from here is the way out of
        // the endless answer.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - lastTick);
            lastTick = clock.elapsed();
            if (clock.elapsed() > 2500)
                p.write().close();
        });
        clock.start();
        ticker.start(10);
        p.write().requestButtons[0]->click();
        QVERIFY2(clock.elapsed() < 2500 + scaledMs(2500), "closing the window ended the exchange");
        QVERIFY2(longestGap < scaledMs(1000),
                 QByteArray::number(longestGap) + " ms without an event");
        QVERIFY(p.messages().empty());
        QVERIFY(!p.write().serialControl.portOpen());
        // No waiting before this: the port must be free as soon as the click has returned.
        plclink::SerialControl other(plclink::PortDevices::platform().withPort(1, p.device));
        other.setPortOpen(true);
        QVERIFY(other.portOpen());
    });

    QTest::newRow("answer that comes after the time-out") << Scenario([](Program& p) {
        // Its one character arrives while the port is closed, after the time-out.
        plcsim::Behaviour late = plcsim::faulty(Fault::trickle, 0, 2500ms);
        late.answer = "\003";
        p.plc->setBehaviour(late);
        p.read().requestButtons[0]->click();
        QCOMPARE(p.messages(), std::vector<QString>{timeOut});
        // The second read must not start before the late character has gone out. Otherwise it
        // would arrive within that exchange, and its ETX would pass for the end of the new answer.
        QTRY_VERIFY_WITH_TIMEOUT(p.plc->answerEnd().has_value(), scaledMs(10000));
        p.plc->setBehaviour({});
        p.read().requestButtons[0]->click();
        QCOMPARE(p.display(), read1Answer);
    });

    QTest::newRow("characters after the ETX") << Scenario([](Program& p) {
        plcsim::Behaviour trailing = plcsim::faulty(Fault::trailing);
        // Long enough to outlast the closing of the port, which swallows the first few.
        trailing.extra = std::string(50, '.') + "LATE\003";
        p.plc->setBehaviour(trailing);
        p.write().requestButtons[0]->click();
        QCOMPARE(p.write().receiveDisplay->bytes(), write1Answer);
        QTRY_VERIFY_WITH_TIMEOUT(p.plc->answerEnd().has_value(), scaledMs(5000));
        p.plc->setBehaviour({});
        p.write().requestButtons[0]->click();
        QCOMPARE(p.write().receiveDisplay->bytes(), write1Answer);
        QVERIFY(p.messages().empty());
    });

    for (const std::size_t n : {5, 200})
        QTest::newRow(qPrintable(QString("%1 characters sent while the port was closed").arg(n)))
            << Scenario([n](Program& p) {
                   // These characters wait on the line before the port is opened. The answer shown
                   // must contain none of them, whether they are few or many.
                   QVERIFY(p.plc->babble(std::string(n, 'S')));
                   p.read().requestButtons[0]->click();
                   QCOMPARE(p.display(), read1Answer);
                   QVERIFY(p.messages().empty());
               });
    QTest::newRow("flood for 3 s, then ETX") << Scenario([](Program& p) {
        p.plc->setBehaviour(plcsim::faulty(Fault::flood, 0, 3s, false));
        const double idle = residentMiB();
        double peak = idle;
        QTimer sampler;
        // Runs inside the click, in the event processing of the exchange, and records the highest
        // memory use seen at its 20 ms samples.
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            peak = std::max(peak, residentMiB());
            // Stops an exchange that would take minutes to work through a backlog.
            const auto end = p.plc->answerEnd();
            if (end && std::chrono::steady_clock::now() - *end > scaled(5s))
                p.read().close();
        });
        sampler.start(20);
        p.read().requestButtons[0]->click();
        const auto ended = std::chrono::steady_clock::now();
        sampler.stop();
        QVERIFY(p.plc->answerEnd());
        // Counted from the controller's ETX to the return of the click. A program that fell behind
        // during the flood would still be working through its backlog, so this time shows whether
        // it kept pace.
        const auto afterEtx =
            std::chrono::duration_cast<std::chrono::milliseconds>(ended - *p.plc->answerEnd());
        QVERIFY2(afterEtx < scaled(2s),
                 QByteArray::number(qint64(afterEtx.count())) + " ms from the ETX to the end");
        QVERIFY2(peak - idle < 100, QByteArray::number(peak - idle) + " MiB over idle");
        QVERIFY(p.display().endsWith("EF\003"));
        QVERIFY(p.messages().empty());
    });

    QTest::newRow("trickle of one character every 900 ms") << Scenario([](Program& p) {
        // Each pause stays below the one second of the time-out, but the first and last of the
        // three characters lie 1.8 s apart. The row passes only if the wait starts afresh with
        // every character.
        plcsim::Behaviour b = plcsim::faulty(Fault::trickle, 0, 900ms);
        b.answer = "AB\003";
        p.plc->setBehaviour(b);
        p.read().requestButtons[0]->click();
        QVERIFY(p.messages().empty());
        QCOMPARE(p.display(), QString("AB\003"));
    });

    QTest::newRow("NUL, 8-bit and control bytes in an answer") << Scenario([](Program& p) {
        plcsim::Behaviour b;
        // The length has to be given, because the text starts with a NUL that would end it at
        // once. It is 13 bytes: four control bytes, two odd 8-bit bytes, three of one Korean
        // syllable in UTF-8, " ok" and the ETX.
        b.answer = std::string("\000\001\033\177\x80\xFF\xEA\xB0\x80 ok\003", 13);
        p.plc->setBehaviour(b);
        p.read().requestButtons[0]->click();
        // Each odd byte as its lone surrogate, everything else as itself.
        const char16_t shown[] = u"\x00\x01\x1B\x7F\xDC80\xDCFF가 ok\x03";
        // One less than the array's size, to leave out the closing NUL while keeping the NUL at
        // the start. The 13 bytes become 11 units: 0x80 is shown as U+DC80, 0xFF as U+DCFF, and
        // the three bytes of the syllable as one character.
        QCOMPARE(p.display(), QString::fromUtf16(shown, std::size(shown) - 1));
        p.write().requestButtons[0]->click();
        // The way back: the bytes read from the display must equal those of the answer, so the
        // surrogates lose nothing.
        QCOMPARE(p.write().receiveDisplay->bytes(), *b.answer);
    });

    QTest::newRow("answer of 100,000 characters") << Scenario([](Program& p) {
        plcsim::Behaviour b;
        b.paced = false;
        b.answer = std::string(100000, 'A') + "\003";
        p.plc->setBehaviour(b);
        p.read().requestButtons[0]->click();
        // With the ETX that is 100,001 characters, far beyond the 32,767 that a QLineEdit holds by
        // default. Both displays must show the answer uncut.
        QCOMPARE(p.display(), QString(100000, 'A') + "\003");
        p.write().requestButtons[0]->click();
        QCOMPARE(p.write().receiveDisplay->bytes(), *b.answer);
    });
}

// Windows and the program closed while an exchange runs or a box is on screen.
void addClosingFaults() {
    for (bool byQuitButton : {true, false})
        QTest::newRow(byQuitButton ? "read window closed by 종료 while an answer is half in"
                                   : "read window's frame closed while an answer is half in")
            << Scenario([byQuitButton](Program& p) {
                   p.plc->setBehaviour(plcsim::faulty(Fault::stopAfter, 5));
                   QTimer watch;
                   QObject::connect(&watch, &QTimer::timeout, [&] {
                       // Acts when all five characters are in, so that the close falls in the
                       // middle of an answer, and not again once the window is hidden. The tick of
                       // 5 ms leaves plenty of time before the time-out.
                       if (p.read().receiveBuffer.size() < 5 || p.read().isHidden())
                           return;
                       byQuitButton ? p.read().quitButton->click()
                                    : (void)p.read().parentWidget()->close();
                   });
                   watch.start(5);
                   p.read().requestButtons[0]->click();
                   watch.stop();
                   QVERIFY(p.read().isHidden());
                   QVERIFY(p.messages().empty());
                   p.plc->setBehaviour({});
                   // The action brings the closed window back, and a new exchange in it must work,
                   // with nothing left over from the one that was broken off.
                   p.main.readAction->trigger();
                   p.read().requestButtons[0]->click();
                   QCOMPARE(p.display(), read1Answer);
               });

    QTest::newRow("read window closed beneath the write window's box") << Scenario([](Program& p) {
        p.plc->setBehaviour(plcsim::faulty(Fault::silent));
        bool releasedAtClose = false;
        // The read window's click is still on the call stack here, beneath the write window's box,
        // and cannot return until the box is gone. The port must therefore be given up by the
        // closing itself, not by the interrupted exchange when it resumes.
        p.boxes.whileShown = [&](QMessageBox*) {
            p.read().close();
            releasedAtClose = released(p.device);
        };
        QTimer::singleShot(100ms, [&] { p.write().requestButtons[0]->click(); });
        p.read().requestButtons[0]->click();
        QVERIFY2(releasedAtClose, "the read window's port was still held");
        QCOMPARE(p.messages().size(), std::size_t(1));
        QCOMPARE(p.write().receiveDisplay->bytes(), std::string("8005"));
        QCOMPARE(p.plc->frames().size(), std::size_t(1));
    });

    QTest::newRow("read window closed and shown again beneath the write window's box")
        << Scenario([](Program& p) {
               p.plc->setBehaviour(plcsim::faulty(Fault::stopAfter, 3));
               QString shown;
               p.boxes.whileShown = [&](QMessageBox*) {
                   // The whole cycle runs inside the box: the window is closed, shown again and
                   // used for a second exchange while its first one is still suspended further
                   // down the stack. When the first resumes, it must not touch what the second has
                   // done.
                   p.read().quitButton->click();
                   p.plc->setBehaviour({});
                   p.main.readAction->trigger();
                   p.read().requestButtons[0]->click();
                   shown = p.display();
               };
               QTimer watch;
               QObject::connect(&watch, &QTimer::timeout, [&] {
                   if (p.read().receiveBuffer.size() < 3 || !p.messages().empty())
                       return;
                   // Stopped before the click, because the click brings up a box whose event loop
                   // would let this timer fire again and click once more.
                   watch.stop();
                   p.write().requestButtons[0]->click();
               });
               watch.start(5);
               p.read().requestButtons[0]->click();
               QCOMPARE(p.write().receiveDisplay->bytes(), std::string("8005"));
               QCOMPARE(shown, read1Answer);
               QCOMPARE(p.read().receiveBuffer, std::string());
           });

    QTest::newRow("window closed with two boxes stacked") << Scenario([](Program& p) {
        p.plc->setBehaviour(plcsim::faulty(Fault::silent));
        // The starting values are the failing ones, so the checks below also fail if the handler
        // never ran.
        bool stacked = false, boxLeft = true, releasedAtClose = false;
        p.boxes.whileShown = [&](QMessageBox*) {
            // Over the time-out box, a click whose exchange meets the port still open: its error
            // box comes on top, and the window is closed under both.
            QTimer closer;
            QObject::connect(&closer, &QTimer::timeout, [&] {
                if (messageBoxesOnScreen() == 2 && !stacked) {
                    stacked = true;
                    p.read().close();
                }
            });
            closer.start(5);
            p.read().requestButtons[1]->click();
            // Reached when the inner click has returned, but still within the handler of the first
            // box. Closing the window must have taken both boxes off the screen and freed the port
            // by now.
            boxLeft = messageBoxesOnScreen() > 0;
            releasedAtClose = released(p.device);
        };
        p.read().requestButtons[0]->click();
        QVERIFY(stacked);
        QVERIFY2(!boxLeft, "a box outlived its window");
        QVERIFY2(releasedAtClose, "the port was still held");
        QCOMPARE(p.messages(), std::vector<QString>{timeOut});
    });

    for (bool menu : {true, false})
        QTest::newRow(menu ? "종료 during an exchange" : "main window closed during an exchange")
            << Scenario([menu](Program& p) {
                   p.plc->setBehaviour(plcsim::faulty(Fault::silent));
                   QElapsedTimer sinceEnd;
                   // The delay of 0 puts the click off until exec() below is running, so the
                   // exchange runs within the application's own loop, as it does for an operator.
                   // The second timer then ends the program 200 ms into it.
                   QTimer::singleShot(0, [&] { p.write().requestButtons[1]->click(); });
                   QTimer::singleShot(200ms, [&] {
                       sinceEnd.start();
                       menu ? p.main.exitAction->trigger() : (void)p.main.close();
                   });
                   QTimer watchdog;
                   // If quitting did not end the loop, exec() would not return and no check after
                   // it would be reached, so the watchdog ends the whole process.
                   QObject::connect(&watchdog, &QTimer::timeout,
                                    [] { qFatal("the program did not end"); });
                   watchdog.start(scaled(20s));
                   QCoreApplication::exec();
                   QVERIFY2(sinceEnd.elapsed() < scaledMs(2000),
                            QByteArray::number(sinceEnd.elapsed()) + " ms");
                   QVERIFY(p.messages().empty());
                   // Events are processed for a little longer, in which an exchange that survived
                   // the quit could still send. The frame count must stay at one.
                   QTest::qWait(200);
                   QCOMPARE(p.plc->frames().size(), std::size_t(1));
                   QVERIFY(!p.write().serialControl.portOpen());
               });
}

// What the operator types and clicks: huge and odd data boxes, a click during another window's
// exchange.
void addOperatorInputFaults() {
    QTest::newRow("data box of 100,000 characters") << Scenario([](Program& p) {
        const QString big(100000, '7');
        p.write().dataBoxes[0]->setText(big);
        p.write().requestButtons[0]->click();
        // The box's text goes into the frame as it is, between the fixed head and the closing
        // character 004, without being cut.
        QCOMPARE(p.plc->received(), "\00500WSS0108%QW0.3.0" + big.toStdString() + "\004");
        QCOMPARE(p.write().sentDisplay->bytes(), p.plc->received());
    });

    // The frame goes out as the line takes it, the window live meanwhile (its timer fires, its
    // 종료 is taken) and its own 종료 stops it.
    QTest::newRow("data box of 1,000,000 characters, a controller that does not read, 종료")
        << Scenario([](Program& p) {
               plcsim::Behaviour deaf;
               deaf.reading = plcsim::Behaviour::Reading::never;
               p.plc->setBehaviour(deaf);
               p.write().dataBoxes[0]->setText(QString(1000000, '7'));
               QElapsedTimer sinceQuit;
               QTimer::singleShot(500ms, [&] {
                   sinceQuit.start();
                   p.write().quitButton->click();
               });
               p.write().requestButtons[0]->click();
               // The quit timer can fire only if the click keeps processing events while the frame
               // is going out. If it does not fire, the clock was never started, and isValid()
               // catches that.
               QVERIFY2(sinceQuit.isValid() && sinceQuit.elapsed() < scaledMs(1000),
                        QByteArray::number(sinceQuit.elapsed()) + " ms");
               QVERIFY(p.write().isHidden());
               QVERIFY(p.messages().empty());
               QVERIFY(released(p.device));
               // What the driver had taken before the stop is all the controller ever gets.
               p.plc->setBehaviour({});
               // Now the controller reads and takes whatever the driver still held. Two counts 300
               // ms apart must agree, and they must be far below the million characters of the
               // frame: nothing goes on sending after the stop.
               QTest::qWait(300);
               const std::size_t got = p.plc->received().size();
               QVERIFY2(got < 200000, std::to_string(got).c_str());
               QTest::qWait(300);
               QCOMPARE(p.plc->received().size(), got);
           });

    QTest::newRow("data boxes with Korean text and control characters") << Scenario([](Program& p) {
        p.write().dataBoxes[0]->setText("가나");
        p.write().dataBoxes[1]->setText(QString("a\tb") + QChar(0x01));
        p.write().requestButtons[3]->click();
        // The literal is split because a hex escape takes every hex digit that follows: "\x98"
        // directly before "07" would be read as one number. The six bytes are the two Korean
        // syllables in UTF-8. INT_CV has six characters and INT_CV1 seven, hence "06" and "07".
        QCOMPARE(p.plc->received(), std::string("\00500W060206INT_CV\xEA\xB0\x80\xEB\x82\x98"
                                                "07INT_CV1a\tb\001\004"));
    });

    QTest::newRow("write clicked while the read window polls") << Scenario([](Program& p) {
        // The answer has 15 characters, so at 20 ms each it takes about 300 ms, and the write
        // click at 100 ms falls in the middle of it. The read must finish untouched, and its frame
        // must be all that the controller received.
        p.plc->setBehaviour(plcsim::faulty(Fault::trickle, 0, 20ms));
        QTimer::singleShot(100ms, [&] { p.write().requestButtons[0]->click(); });
        p.read().requestButtons[0]->click();
        QCOMPARE(p.messages().size(), std::size_t(1));
        QVERIFY(p.messages()[0].startsWith("COM1 is Port already open (" +
                                           QString::fromStdString(p.device) + ": "));
        QCOMPARE(p.write().receiveDisplay->bytes(), std::string("8005"));
        QCOMPARE(p.display(), read1Answer);
        QCOMPARE(p.plc->received(), read1);
    });
}

// How port 1's device fails on a board: refused as the console, or opened and found missing.
enum class BoardFault { console, noUart, noDevice };

} // namespace

Q_DECLARE_METATYPE(BoardFault)

class TestFaultMatrix : public QObject {
    Q_OBJECT
private slots:
    void faults_data();
    void faults();
    void boardAdvice_data();
    void boardAdvice();
};

void TestFaultMatrix::faults_data() {
    QTest::addColumn<Scenario>("scenario");
    addLineAndDeviceFaults();
    addAnswerFaults();
    addClosingFaults();
    addOperatorInputFaults();
}

void TestFaultMatrix::faults() {
    QFETCH(Scenario, scenario);
    // Every row gets windows, controller and folders of its own, so a fault left behind by one row
    // cannot reach the next.
    Program program;
    scenario(program);
    // Whatever a scenario provoked, each box that was recorded must bear the program's error
    // title.
    for (const auto& m : program.boxes.shown)
        QCOMPARE(m.title, QString("에러"));
}

void TestFaultMatrix::boardAdvice_data() {
    QTest::addColumn<Sysfs>("sysfs");
    QTest::addColumn<BoardFault>("fault");
    // What the box says after "COM1 is Device unavailable (/dev/ttyS0: ".
    QTest::addColumn<QString>("detail");

    // The types decide what the lists below may offer: entries with `none` or `untyped`, such as
    // ttyS2 and hvc0, appear in none of them.
    const std::string uart = "4", none = "0", pl011 = "32", untyped = "";
    const QString pin = "plug in a USB adapter, or pin a device when building: "
                        "cmake -DPLCLINK_PORT1_DEVICE=";
    // The console is left out of the list because it is the device complained of, and the
    // suggested pin is the first port that the list offers, ttyS1.
    QTest::newRow("a board's console on a PCI 16550, its sibling free")
        << Sysfs{{{"ttyAMA0", pl011}, {"ttyS0", uart}, {"ttyS1", uart}, {"ttyS2", none}}, "ttyS0"}
        << BoardFault::console
        << "this is the system console, which is never a port unless pinned; this system's other "
           "serial ports are /dev/ttyS1, /dev/ttyAMA0; " +
               pin + "/dev/ttyS1";
    QTest::newRow("a board's free UART, ttyS0 without one")
        << Sysfs{{{"ttyAMA0", pl011}, {"ttyS0", none}, {"ttyS1", none}, {"hvc0", untyped}}, "hvc0"}
        << BoardFault::noUart
        << "Input/output error; no UART stands behind this device; this system's serial ports "
           "are /dev/ttyAMA0; " +
               pin + "/dev/ttyAMA0";
    QTest::newRow("a board without ttyS, its UART free")
        << Sysfs{{{"ttyAMA0", pl011}, {"hvc0", untyped}}, "hvc0"} << BoardFault::noDevice
        << "No such file or directory; this system's serial ports are /dev/ttyAMA0; " + pin +
               "/dev/ttyAMA0";
    // The only port is the console, so the list marks it as such, and the command ends in the
    // placeholder DEVICE instead of suggesting it.
    QTest::newRow("a board without ttyS, its UART the console")
        << Sysfs{{{"ttyAMA0", pl011}}, "ttyAMA0"} << BoardFault::noDevice
        << "No such file or directory; this system's serial ports are /dev/ttyAMA0 (the system "
           "console); " +
               pin + "DEVICE";
}

// The advice of the box that port 1's failure brings up, on a board as its sysfs tree tells.
// Where the device is opened, a device of the same name stands in for the board's /dev/ttyS0:
// none at all, or a terminal that its master has not unlocked, which fails with EIO as a ttyS0
// without a UART does.
void TestFaultMatrix::boardAdvice() {
    QFETCH(Sysfs, sysfs);
    QFETCH(BoardFault, fault);
    QFETCH(QString, detail);
    QTemporaryDir dir;
    sysfs.writeTo(dir.filePath("sys").toStdString());
    plclink::PortDevices devices = plclink::PortDevices::platform()
                                       .withSysfs(dir.filePath("sys").toStdString())
                                       .withLockFolders({madeFolder(dir.filePath("lock"))});
    std::string device = "/dev/ttyS0";
    // The terminal is left locked on purpose: an unlockpt() here would make the open succeed, and
    // the row without a UART would lose its input/output error.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // For the console the name stays /dev/ttyS0, as the refusal goes by that name in the sysfs
    // tree. The other two use a path in the temporary folder: a link to the locked terminal for
    // noUart, and for noDevice a name behind which there is nothing.
    if (fault != BoardFault::console) {
        device = dir.filePath("ttyS0").toStdString();
        devices = devices.withPort(1, device);
        if (fault == BoardFault::noUart)
            std::filesystem::create_symlink(::ptsname(master), device);
    }
    MainWindow main(devices);
    MessageBoxes boxes;
    main.show();
    main.readAction->trigger();
    // The master must stay open during the click. Closed earlier, it would take its terminal
    // along, and the link would lead nowhere, which gives a different error.
    main.readWindow()->requestButtons[0]->click();
    ::close(master);
    QCOMPARE(main.readWindow()->receiveDisplay->text(), QString("68"));
    QCOMPARE(boxes.shown.size(), std::size_t(1));
    QCOMPARE(boxes.shown[0].text, "COM1 is Device unavailable (" + QString::fromStdString(device) +
                                      ": " + detail + ").");
}

QTEST_MAIN(TestFaultMatrix)
#include "test_fault_matrix.moc"
