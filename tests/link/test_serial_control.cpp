/*
 * Drives a SerialControl through open, send, receive and close against a simulated controller on a
 * pseudo-terminal, and compares each error's number and full text with what a user should read.
 * Most cases follow one path: set up a device, a fake sysfs tree or a lock folder, build a
 * PortDevices that points port 1 there, open the control, then look at both ends of the line. Lock
 * cases leave an entry at the lock path before the open and look at it again afterwards. Where
 * another user or a full file system is needed, a separate probe program opens the port and its
 * printed line is compared.
 */
#include "child_process.h"
#include "comm_error.h"
#include "controller.h"
#include "cpu_time.h"
#include "failure_text.h"
#include "lock_files.h"
#include "pace.h"
#include "serial_control.h"
#include "std_strings.h"
#include "sysfs_tree.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace plclink;
using namespace std::chrono_literals;

// Makes the type usable as a column of a data table, whose values QTest stores by metatype. The
// macro specializes a template of Qt's, so it has to stand outside every namespace.
Q_DECLARE_METATYPE(plclink::LineSettings)
Q_DECLARE_METATYPE(plclink::PortDevices)

namespace {

// An octal escape takes at most three digits, so "\00500R" is the byte 5 followed by the text
// "00R". The frame is 26 bytes long: 24 of text between the bytes 5 and 4.
const std::string request = "\00500R060206INT_CV07INT_CV1\004";
// 21 bytes: 19 of text between the bytes 6 and 3. Tests take the number of characters to wait for
// from its size.
const std::string answer = "\00600R0602040000040000\003";

// Works on its own copy and clears one flag, so any other field the caller has set stays as it
// was.
plcsim::Behaviour unpaced(plcsim::Behaviour b = {}) {
    b.paced = false;
    return b;
}

// Reads characters one poll at a time until `n` have come or the limit has passed.
std::string readCharacters(SerialControl& port, std::size_t n) {
    // Relies on the caller having set InputLen to 1. When the limit passes, what has come so far
    // is returned, so the caller's comparison fails and shows how far the answer got.
    std::string got;
    QDeadlineTimer limit(5000);
    while (got.size() < n && !limit.hasExpired()) {
        // No event loop runs while a test function does, so pending events are handled here,
        // between the polls.
        QCoreApplication::processEvents();
        const std::string c = port.input();
        if (c.empty())
            QTest::qWait(1);
        // A poll that returns several characters is put into the result as a marked text. It then
        // differs from any expected answer, so a control that ignores InputLen cannot pass by
        // delivering the right characters in one piece.
        got += c.size() <= 1 ? c : "<more than InputLen: " + c + ">";
    }
    return got;
}

// Builds the control with port 1 pinned to the device, but opens nothing: the caller still has to
// call setPortOpen(true). The result is constructed directly in the caller's variable, so no
// control is moved.
SerialControl openOn(const std::string& device) {
    return SerialControl(PortDevices::platform().withPort(1, device));
}

// A lock file's text in each form that the serial programs of a Linux system write.
using LockForm = std::function<std::string(qint64 pid)>;

// A private lock folder, so that no test needs root or meets another test's locks.
struct LockFolder {
    // Must stay declared before the path, which is computed from it: members are initialized in
    // the order of their declaration. Its destructor removes the folder with all that is left in
    // it.
    QTemporaryDir dir;
    std::string path = dir.filePath("lock").toStdString();
    LockFolder() { QDir().mkpath(QString::fromStdString(path)); }
    // The lock file that other programs leave for the device behind `terminal`.
    std::string lockFor(const std::string& terminal) const {
        // For the terminal /dev/pts/7 this gives LCK..7 in the folder. Callers pass the terminal's
        // own path, not a link to it, because the link's name would give another file.
        return path + "/LCK.." + std::filesystem::path(terminal).filename().string();
    }
};

// What a test leaves at a device's lock path, and what must hold of it afterwards.
struct Planted {
    // What the open is refused with, after "Port already open (DEVICE: ", or "" if it opens.
    std::string refusal;
    // Whatever must live while the open is tried: a process, a terminal.
    std::shared_ptr<void> keep;
    // What must still be so afterwards; "" if it is.
    std::function<std::string()> unharmed = [] { return std::string(); };
};

// Plants something at `lock`, with `scratch` as a folder of its own.
using Plant = std::function<Planted(const std::string& lock, const std::string& scratch)>;

// The refusal for a lock that names no process that could be asked.
std::string namesNoProcess(const std::string& lock) {
    // Must match the control's wording to the letter, since tests compare whole messages. The
    // result is the part between the device's name and the closing parenthesis.
    return "locked by " + lock +
           ", which names no process; if no program uses the port, an administrator can remove "
           "that file";
}

// The state letter of process `pid` in /proc/PID/stat ('Z' for a zombie), 0 if there is none.
char processState(pid_t pid) {
    // For a process that does not exist the stream fails to open, the line stays empty and the
    // search below finds nothing, which ends in 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The program's name stands in parentheses and may itself contain ") ", so the last one is
    // looked for. In "12 (a) b) Z 1" a search from the front would give 'b', the last match gives
    // 'Z'.
    const std::size_t close = line.rfind(") ");
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// A regular file whose text is `text`, checked unchanged afterwards.
Planted fileOf(const std::string& lock, const std::string& text, std::string refusal) {
    // The check returned below runs long after this function has ended, so it holds copies of the
    // path and the text. Callers can pass temporaries.
    writeFile(lock, text);
    return {std::move(refusal), nullptr, [lock, text] {
                return contentsOf(lock) == text ? std::string() : "the lock file was changed";
            }};
}

} // namespace

// These are aliases of std::function with different signatures, so each is a type of its own and
// is declared separately. The macros follow the namespace because they must stand at global scope,
// yet need its types.
Q_DECLARE_METATYPE(LockForm)
Q_DECLARE_METATYPE(Plant)
Q_DECLARE_METATYPE(Sysfs)

class TestSerialControl : public QObject {
    Q_OBJECT
private slots:
    // QTest runs the slots in the order of their declaration. A slot whose name ends in _data
    // fills the table for the slot of the same name without it, which then runs once for each row
    // with fresh local objects.
    void sendsAndReceivesOneCharacterAtATime();
    void portNumbersDesignateTheirDevices_data();
    void portNumbersDesignateTheirDevices();
    void port1IsNeverTheConsoleByDefault_data();
    void port1IsNeverTheConsoleByDefault();
    void validSettings_data();
    void validSettings();
    void propertyErrors_data();
    void propertyErrors();
    void missingDevice_data();
    void missingDevice();
    void settingThePlatformCannotApplyFails();
    void inputFromBeforeTheRequestIsDiscarded_data();
    void inputFromBeforeTheRequestIsDiscarded();
    void inputWhileTheRequestGoesOutIsDropped();
    void portHeldByAnotherControl_data();
    void portHeldByAnotherControl();
    void otherProgramsLockFiles_data();
    void otherProgramsLockFiles();
    void lockFileWhileOpen();
    void whatLiesInTheLockFolder_data();
    void whatLiesInTheLockFolder();
    void lockFolderThatCannotBeWritten();
    void lockFolderThatIsFull();
    void systemsLockFolderThatIsFull();
    void lockFilesThisUserMayNotTouch_data();
    void lockFilesThisUserMayNotTouch();
    void entriesSwappedWhileJudged();
    void builtInPortWithoutUart_data();
    void builtInPortWithoutUart();
    void hangUpRaisesOneErrorAndNeverSpins();
};

void TestSerialControl::sendsAndReceivesOneCharacterAtATime() {
    // Declared before the port, here and in the other tests, so that the port is destroyed first
    // and still has its terminal when it closes.
    plcsim::Controller plc({}, unpaced());
    SerialControl port = openOn(plc.devicePath());
    port.setCommPort(1);
    port.setSettings("9600,N,8,1");
    // With a length of 1 each read returns at most one character, which readCharacters relies on.
    port.setInputLen(1);
    port.setPortOpen(true);
    QVERIFY(port.portOpen());
    // A read with nothing received gives an empty string at once. It neither waits nor raises an
    // error.
    QCOMPARE(port.input(), std::string());
    port.setOutput(request);
    QCOMPARE(readCharacters(port, answer.size()), answer);
    QVERIFY(plc.waitForFrames(1, scaled(5s)));
    // The exact list is compared, so a request sent twice or a frame with a character too many
    // would fail here, even though the answer was right.
    QCOMPARE(plc.frames(), std::vector<std::string>{request});
    port.setPortOpen(false);
    QVERIFY(!port.portOpen());
}

void TestSerialControl::portNumbersDesignateTheirDevices_data() {
    QTest::addColumn<PortDevices>("devices");
    QTest::addColumn<int>("port");
    QTest::addColumn<std::string>("device");

    using Ports = std::vector<std::string>;
    // An explicit list replaces the ports of the machine that runs the test, so the expected
    // devices do not depend on its hardware. The value is const, and each row derives its own from
    // it.
    const PortDevices none = PortDevices().withSystemPorts({});
    QTest::newRow("the device chosen for port 1")
        << none.withSystemPorts({"/dev/ttyS0", "/dev/ttyUSB0"}).withPort(1, "/dev/serial/by-id/x")
        << 1 << std::string("/dev/serial/by-id/x");
    QTest::newRow("a UART behind ttyS0")
        << PortDevices().withSystemPorts({"/dev/ttyUSB0", "/dev/ttyS0"}) << 1
        << std::string("/dev/ttyS0");
    // The adapters are listed in reverse and after an ACM device: neither the order of the list
    // nor its first entry decides. A USB adapter comes before an ACM one, and among the USB
    // adapters the lowest number wins.
    QTest::newRow("no UART: the first USB adapter")
        << PortDevices().withSystemPorts(Ports{"/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyUSB0"}) << 1
        << std::string("/dev/ttyUSB0");
    // Compared as text, "ttyUSB10" would come before "ttyUSB2", because '1' sorts before '2'. The
    // numbers have to be compared as numbers for 2 to win.
    QTest::newRow("adapters in number order, not in name order")
        << PortDevices().withSystemPorts(Ports{"/dev/ttyUSB10", "/dev/ttyUSB2"}) << 1
        << std::string("/dev/ttyUSB2");
    // ttyS1 is in the list but is passed over: of the built-in ports only ttyS0 may stand for port
    // 1.
    QTest::newRow("no UART and no USB adapter: the first ACM adapter")
        << PortDevices().withSystemPorts(Ports{"/dev/ttyS1", "/dev/ttyACM3", "/dev/ttyACM1"}) << 1
        << std::string("/dev/ttyACM1");
    QTest::newRow("nothing: ttyS0, so that the error names it")
        << none << 1 << std::string("/dev/ttyS0");
    // Port 2 is ttyS1, one less than its number, although the list holds only an adapter. The
    // search among the system's ports is for port 1 alone.
    QTest::newRow("other ports are the platform's")
        << PortDevices().withSystemPorts({"/dev/ttyUSB0"}) << 2 << std::string("/dev/ttyS1");
    QTest::newRow("another port chosen")
        << none.withPort(3, "/dev/ttyUSB0") << 3 << std::string("/dev/ttyUSB0");
}

void TestSerialControl::portNumbersDesignateTheirDevices() {
    QFETCH(PortDevices, devices);
    QFETCH(int, port);
    QFETCH(std::string, device);
    // Asks only for the mapping. No device is opened, so the names need not exist on this machine.
    QCOMPARE(devices.device(port), device);
}

void TestSerialControl::port1IsNeverTheConsoleByDefault_data() {
    // A Sysfs value holds pairs of a terminal's name and its UART type, then the console's names
    // separated by spaces, as in "tty0 ttyS0".
    QTest::addColumn<Sysfs>("sysfs");
    QTest::addColumn<std::string>("pinned");
    QTest::addColumn<std::string>("device");
    // Where only the console is left: the detail of error 68, nothing opened.
    QTest::addColumn<std::string>("refusal");

    // A 16550A, no UART, a board's PL011; no type file at all: a USB adapter, a virtual terminal.
    const std::string uart = "4", none = "0", pl011 = "32", untyped = "";
    // The refusal ends with a device the user can copy into the build option: the first of the
    // other ports listed, or the word DEVICE where there is none to suggest.
    const std::string pin = "; plug in a USB adapter, or pin a device when building: "
                            "cmake -DPLCLINK_PORT1_DEVICE=";
    QTest::newRow("no console: a UART behind ttyS0")
        << Sysfs{{{"ttyS0", uart}, {"ttyS1", uart}, {"tty1", untyped}}, ""} << std::string()
        << std::string("/dev/ttyS0") << std::string();
    QTest::newRow("the console on a virtual terminal: ttyS0")
        << Sysfs{{{"ttyS0", uart}, {"tty0", untyped}}, "tty0"} << std::string()
        << std::string("/dev/ttyS0") << std::string();
    QTest::newRow("ttyS0 without a UART: the first USB adapter")
        << Sysfs{{{"ttyS0", none}, {"ttyUSB1", untyped}, {"ttyUSB0", untyped}}, ""} << std::string()
        << std::string("/dev/ttyUSB0") << std::string();
    // ttyS1 has a UART and is no console, yet the adapter is taken: port 1 does not move on to the
    // next built-in port, which is port 2. The console is found although its name is the second of
    // two.
    QTest::newRow("the console on ttyS0: the USB adapter")
        << Sysfs{{{"ttyS0", uart}, {"ttyS1", uart}, {"ttyUSB0", untyped}}, "tty0 ttyS0"}
        << std::string() << std::string("/dev/ttyUSB0") << std::string();
    QTest::newRow("the console on the first adapter: the next one")
        << Sysfs{{{"ttyS0", none}, {"ttyUSB0", untyped}, {"ttyUSB1", untyped}}, "ttyUSB0"}
        << std::string() << std::string("/dev/ttyUSB1") << std::string();
    QTest::newRow("the console on ttyS0 and a USB adapter: the ACM adapter")
        << Sysfs{{{"ttyS0", uart}, {"ttyUSB0", untyped}, {"ttyACM0", untyped}}, "ttyS0 ttyUSB0"}
        << std::string() << std::string("/dev/ttyACM0") << std::string();
    // The console is another device here, so falling back to ttyS0 is no refusal. The port number
    // is mapped as usual, and an open would then report what is wrong with ttyS0.
    QTest::newRow("the console on a board's UART, ttyS0 without one: ttyS0, to name it")
        << Sysfs{{{"ttyS0", none}, {"ttyAMA0", pl011}}, "ttyAMA0"} << std::string()
        << std::string("/dev/ttyS0") << std::string();
    // ttyS2 has type 0, no UART, and is therefore left out of the listing, while the board's
    // ttyAMA0 is in it. ttyS1 comes first and so ends the hint.
    QTest::newRow("only the console: the other ports listed")
        << Sysfs{{{"ttyS0", uart}, {"ttyS1", uart}, {"ttyS2", none}, {"ttyAMA0", pl011}}, "ttyS0"}
        << std::string() << std::string()
        << "/dev/ttyS0: this is the system console, which is never a port unless pinned; "
           "this system's other serial ports are /dev/ttyS1, /dev/ttyAMA0" +
               pin + "/dev/ttyS1";
    QTest::newRow("only the console, no other port")
        << Sysfs{{{"ttyS0", uart}}, "ttyS0"} << std::string() << std::string()
        << "/dev/ttyS0: this is the system console, which is never a port unless pinned; "
           "this system has no other serial port" +
               pin + "DEVICE";
    // The refusal names the adapter rather than ttyS0: it tells which device would have been port
    // 1, had it not been the console.
    QTest::newRow("the console on the only adapter")
        << Sysfs{{{"ttyS0", none}, {"ttyUSB0", untyped}}, "ttyUSB0"} << std::string()
        << std::string()
        << "/dev/ttyUSB0: this is the system console, which is never a port unless pinned; "
           "this system has no other serial port" +
               pin + "DEVICE";
    // Pinning is the user's explicit choice and overrides the rule about the console, so a device
    // is expected and no refusal.
    QTest::newRow("the console pinned: used as pinned")
        << Sysfs{{{"ttyS0", uart}}, "ttyS0"} << std::string("/dev/ttyS0")
        << std::string("/dev/ttyS0") << std::string();
}

void TestSerialControl::port1IsNeverTheConsoleByDefault() {
    QFETCH(Sysfs, sysfs);
    QFETCH(std::string, pinned);
    QFETCH(std::string, device);
    QFETCH(std::string, refusal);
    QTemporaryDir root;
    // The fake tree stands in for the system's own, so a row behaves the same on a machine whose
    // console or ports are different.
    sysfs.writeTo(root.path().toStdString());
    PortDevices devices = PortDevices::platform().withSysfs(root.path().toStdString());
    if (!pinned.empty())
        devices = devices.withPort(1, pinned);
    // Rows that expect a device stop at the mapping. The names are those of real devices, and
    // opening one would touch the hardware of the machine that runs the test.
    if (refusal.empty()) {
        QCOMPARE(devices.device(1), device);
        return;
    }
    // The console's line is neither set nor written to: nothing is opened.
    SerialControl port(devices);
    // raised() runs the call and returns the error's number and text as a pair, so both are
    // compared at once.
    QCOMPARE(raised([&] { port.setPortOpen(true); }),
             std::pair(68, "Device unavailable (" + refusal + ")"));
    QVERIFY(!port.portOpen());
}

void TestSerialControl::validSettings_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<LineSettings>("settings");

    using Parity = LineSettings::Parity;
    using StopBits = LineSettings::StopBits;
    // Fills all four fields, so that a row's expectation does not lean on the defaults of
    // LineSettings. The baud rate is 9600 unless the caller changes it afterwards.
    const auto with = [](Parity parity, int data, StopBits stop) {
        LineSettings s;
        s.baud = 9600;
        s.parity = parity;
        s.dataBits = data;
        s.stopBits = stop;
        return s;
    };
    const std::pair<char, Parity> parities[] = {{'N', Parity::none},
                                                {'E', Parity::even},
                                                {'O', Parity::odd},
                                                {'M', Parity::mark},
                                                {'S', Parity::space}};
    // Each parity is written once in capitals and once in small letters, such as "9600,E,8,1" and
    // "9600,e,8,1", and both must give the same settings.
    for (const auto& [letter, parity] : parities)
        for (char c : {letter, char(std::tolower(letter))}) {
            const std::string text = std::string("9600,") + c + ",8,1";
            QTest::addRow("%s", text.c_str()) << text << with(parity, 8, StopBits::one);
        }
    // 5 to 8 are all the data bits that are accepted; 9 is among the refused settings of the
    // property errors.
    for (int data = 5; data <= 8; ++data) {
        const std::string text = "9600,N," + std::to_string(data) + ",1";
        QTest::addRow("%s", text.c_str()) << text << with(Parity::none, data, StopBits::one);
    }
    QTest::newRow("9600,N,8,2") << std::string("9600,N,8,2")
                                << with(Parity::none, 8, StopBits::two);
    // Changes every field at once, so that a parser that mixes up two positions or ignores one is
    // noticed.
    LineSettings fast = with(Parity::even, 7, StopBits::two);
    fast.baud = 115200;
    QTest::newRow("115200,e,7,2") << std::string("115200,e,7,2") << fast;
}

// Each is taken as written and applied to the line.
void TestSerialControl::validSettings() {
    QFETCH(std::string, text);
    QFETCH(LineSettings, settings);
    const LineSettings parsed = LineSettings::parse(text);
    // Compared field by field, so that a failure names the part of the text that was read wrongly.
    QCOMPARE(parsed.baud, settings.baud);
    QCOMPARE(parsed.parity, settings.parity);
    QCOMPARE(parsed.dataBits, settings.dataBits);
    QCOMPARE(parsed.stopBits, settings.stopBits);

    plcsim::Controller plc;
    SerialControl port = openOn(plc.devicePath());
    // Parsing alone does not show that the line accepts the values. While the port is closed the
    // settings are only kept; opening applies them to the terminal, and a refusal there would
    // raise an error.
    port.setSettings(text);
    port.setPortOpen(true);
    QVERIFY(port.portOpen());
}

void TestSerialControl::propertyErrors_data() {
    QTest::addColumn<std::function<void(SerialControl&)>>("operation");
    QTest::addColumn<bool>("whileOpen");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("description");

    using Op = std::function<void(SerialControl&)>;
    // The message for every value that cannot be taken, with number 380.
    const QString invalid = "Invalid property value";
    // Port 1 is the number already in use, so even an assignment that would change nothing is
    // refused while the port is open.
    QTest::newRow("CommPort while open") << Op([](SerialControl& p) { p.setCommPort(1); }) << true
                                         << 8000 << "Operation not valid while the port is opened";
    QTest::newRow("CommPort 0") << Op([](SerialControl& p) { p.setCommPort(0); }) << false << 8002
                                << "Invalid Port Number";
    QTest::newRow("CommPort -1") << Op([](SerialControl& p) { p.setCommPort(-1); }) << false << 8002
                                 << "Invalid Port Number";
    // The message has no detail in parentheses here: this control itself has the port open. When
    // someone else holds it, the device and the holder follow in parentheses under the same
    // number.
    QTest::newRow("PortOpen twice")
        << Op([](SerialControl& p) { p.setPortOpen(true); }) << true << 8005 << "Port already open";
    QTest::newRow("Output closed") << Op([](SerialControl& p) { p.setOutput("x"); }) << false
                                   << 8018 << "Operation valid only when the port is open";
    QTest::newRow("Input closed") << Op([](SerialControl& p) { p.input(); }) << false << 8018
                                  << "Operation valid only when the port is open";
    QTest::newRow("InputLen -1") << Op([](SerialControl& p) { p.setInputLen(-1); }) << false << 380
                                 << invalid;
    // These cover absent parts, an unknown or doubled parity letter, data and stop bits out of
    // range, a baud rate of zero or in words, and a comma at the end that starts a fifth part. All
    // are refused at the assignment, with the port still closed.
    for (const char* bad : {"", "9600", "9600,N,8", "9600,X,8,1", "9600,N,9,1", "9600,N,8,3",
                            "0,N,8,1", "fast,N,8,1", "9600,NN,8,1", "9600,N,8,1,"})
        QTest::addRow("Settings \"%s\"", bad)
            << Op([bad](SerialControl& p) { p.setSettings(bad); }) << false << 380 << invalid;
}

void TestSerialControl::propertyErrors() {
    QFETCH(std::function<void(SerialControl&)>, operation);
    QFETCH(bool, whileOpen);
    QFETCH(int, number);
    QFETCH(QString, description);

    plcsim::Controller plc;
    SerialControl port = openOn(plc.devicePath());
    if (whileOpen)
        port.setPortOpen(true);
    const auto [n, text] = raised([&] { operation(port); });
    QCOMPARE(n, number);
    QCOMPARE(QString::fromStdString(text), description);
    // A refused operation leaves the port as it was: open if it was open, closed if it was closed.
    QCOMPARE(port.portOpen(), whileOpen);
}

void TestSerialControl::missingDevice_data() {
    QTest::addColumn<Sysfs>("sysfs");
    QTest::addColumn<std::string>("listing");
    const std::string pin = "; plug in a USB adapter, or pin a device when building: "
                            "cmake -DPLCLINK_PORT1_DEVICE=";
    // An empty tree means no port to list, so the hint ends with the word DEVICE.
    QTest::newRow("none") << Sysfs{} << "this system has no serial port" + pin + "DEVICE";
    QTest::newRow("two") << Sysfs{{{"ttyS0", "4"}, {"ttyUSB0", ""}}, ""}
                         << "this system's serial ports are /dev/ttyS0, /dev/ttyUSB0" + pin +
                                "/dev/ttyS0";
    // The console stays in the listing with a mark, because it is a port of this system. The hint
    // skips it and suggests the adapter, although the console is listed first.
    QTest::newRow("the console marked")
        << Sysfs{{{"ttyS0", "4"}, {"ttyUSB0", ""}}, "ttyS0"}
        << "this system's serial ports are /dev/ttyS0 (the system console), /dev/ttyUSB0" + pin +
               "/dev/ttyUSB0";
}

void TestSerialControl::missingDevice() {
    QFETCH(Sysfs, sysfs);
    QFETCH(std::string, listing);
    QTemporaryDir dir;
    sysfs.writeTo(dir.filePath("sys").toStdString());
    // Nothing creates this file, so the open fails with "No such file or directory". The fake tree
    // beside it supplies the ports that the message lists.
    const std::string device = dir.filePath("ttyNone").toStdString();
    SerialControl port(
        PortDevices().withPort(1, device).withSysfs(dir.filePath("sys").toStdString()));
    const auto [n, text] = raised([&] { port.setPortOpen(true); });
    QCOMPARE(n, 68);
    QCOMPARE(text,
             "Device unavailable (" + device + ": No such file or directory; " + listing + ")");
    QVERIFY(!port.portOpen());
}

// The toolkit would quietly use one stop bit instead.
void TestSerialControl::settingThePlatformCannotApplyFails() {
    plcsim::Controller plc;
    SerialControl port = openOn(plc.devicePath());
    port.setSettings("9600,N,8,1.5");
    // The same number and text are expected in both situations below, at the open and at the
    // assignment.
    const std::string refused = "Could not set comm state (" + plc.devicePath() +
                                ": 1.5 stop bits are not supported on this system)";
    // The value is well formed, so the assignment to a closed port passes and the open is where it
    // fails. The port must then be closed, not left open with other settings.
    QCOMPARE(raised([&] { port.setPortOpen(true); }), std::pair(8015, refused));
    QVERIFY(!port.portOpen());
    port.setSettings("9600,N,8,1");
    port.setPortOpen(true);
    // On an open port the assignment reaches the line at once, so the error comes from the
    // assignment itself.
    QCOMPARE(raised([&] { port.setSettings("9600,N,8,1.5"); }), std::pair(8015, refused));
}

void TestSerialControl::inputFromBeforeTheRequestIsDiscarded_data() {
    QTest::addColumn<bool>("whileClosed");
    // A pseudo-terminal, like a USB adapter, keeps what arrived while nobody had it open.
    QTest::newRow("while the port was closed") << true;
    // A driver hands over what it held (in its own buffer, or still on its way) after the open.
    QTest::newRow("after the open, before the request") << false;
}

void TestSerialControl::inputFromBeforeTheRequestIsDiscarded() {
    QFETCH(bool, whileClosed);
    plcsim::Controller plc;
    SerialControl port = openOn(plc.devicePath());
    port.setInputLen(1);
    // The letter S does not occur in the answer, and 200 of them are more than its 21 characters.
    // If any were kept, they would come first and spoil the comparison.
    const std::string early(200, 'S');
    if (whileClosed)
        QVERIFY(plc.babble(early));
    port.setPortOpen(true);
    if (!whileClosed) {
        QVERIFY(plc.babble(early));
        // Waits until the early characters have demonstrably reached this end. Without that they
        // might arrive after the request and would then count as part of the answer.
        QTRY_VERIFY_WITH_TIMEOUT(port.inputReady(), scaledMs(5000));
    }
    // Sending is what discards the waiting input. Nothing was read before it, so all 200
    // characters are still there at this moment in both rows.
    port.setOutput(request);
    QCOMPARE(readCharacters(port, answer.size()), answer);
}

// What arrives while the request still goes out was on its way before it: a controller answers
// only once it has the whole request.
void TestSerialControl::inputWhileTheRequestGoesOutIsDropped() {
    plcsim::Behaviour deaf;
    // A controller that does not read lets the terminal's buffer fill up, which is how the request
    // is kept from going out completely.
    deaf.reading = plcsim::Behaviour::Reading::never;
    plcsim::Controller plc({}, deaf);
    SerialControl port = openOn(plc.devicePath());
    port.setInputLen(1);
    port.setPortOpen(true);
    port.setOutput(std::string(100000, 'x')); // more than a pseudo-terminal holds
    QVERIFY(port.outputPending());
    QVERIFY(plc.babble("early"));
    QTRY_VERIFY_WITH_TIMEOUT(port.inputReady(), scaledMs(5000));
    // Input is ready, and yet the read returns nothing: what arrives while output is pending is
    // taken from the line and thrown away.
    QCOMPARE(port.input(), std::string());
    // The default behaviour reads again, which drains the terminal and lets the rest of the
    // request go out. Input counts from then on.
    plc.setBehaviour({});
    QTRY_VERIFY_WITH_TIMEOUT(!port.outputPending(), scaledMs(10000));
    QVERIFY(plc.babble("late"));
    // Had "early" merely been held back, the four characters read here would be "earl".
    QCOMPARE(readCharacters(port, 4), std::string("late"));
}

void TestSerialControl::portHeldByAnotherControl_data() {
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("same path") << false;
    QTest::newRow("the terminal and a link to it") << true;
}

// Also as root, whom the terminal's exclusive mode does not stop.
void TestSerialControl::portHeldByAnotherControl() {
    QFETCH(bool, throughLink);
    QTemporaryDir dir;
    // The path given here becomes a link to the terminal. The device path is that link, the
    // terminal path is what it leads to.
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString());
    SerialControl first = openOn(plc.terminalPath());
    // In the second row the two controls use different names for one device, so comparing the
    // names would not show that it is taken.
    SerialControl second = openOn(throughLink ? plc.devicePath() : plc.terminalPath());
    first.setPortOpen(true);
    const auto [n, text] = raised([&] { second.setPortOpen(true); });
    QCOMPARE(n, 8005);
    QVERIFY2(QString::fromStdString(text).startsWith("Port already open ("), text.c_str());
    QVERIFY(!second.portOpen());
    // Closing must release the device completely. The second control is the one that was refused
    // before, so its failed attempt must not have left anything that stops a later one.
    first.setPortOpen(false);
    second.setPortOpen(true);
    QVERIFY(second.portOpen());
}

void TestSerialControl::otherProgramsLockFiles_data() {
    QTest::addColumn<LockForm>("form");
    QTest::addColumn<bool>("holderLives");

    // Each entry turns a process ID into the text of a lock file. With a living and an ended
    // holder for each of the four, the table has eight rows.
    const std::pair<const char*, LockForm> forms[] = {
        {"FHS", fhsLock},
        {"binary",
         [](qint64 pid) {
             const int n = int(pid);
             // The length is passed because the bytes of an int can include zeros. PID 1234 has
             // two of them on a usual Linux machine, and a string built from the pointer alone
             // would end at the first.
             return std::string(reinterpret_cast<const char*>(&n), sizeof n);
         }},
        {"minicom",
         [](qint64 pid) {
             char text[64];
             // The number is padded to ten places and followed by words, as in "      1234 minicom
             // operator", so a reader has to skip spaces before it and stop after the digits.
             std::snprintf(text, sizeof text, "%10lld minicom operator\n",
                           static_cast<long long>(pid));
             return std::string(text);
         }},
        {"toolkit's own", [](qint64 pid) { return std::to_string(pid) + "\nterm\nhost\n"; }},
    };
    for (const auto& [name, form] : forms)
        for (bool lives : {true, false})
            QTest::addRow("%s, holder %s", name, lives ? "alive" : "ended") << form << lives;
}

// Programs that hold a line by a lock file alone: a live one keeps it, whoever it is; the lock of
// one that has ended is replaced by this program's own.
void TestSerialControl::otherProgramsLockFiles() {
    QFETCH(LockForm, form);
    QFETCH(bool, holderLives);
    LockFolder locks;
    QTemporaryDir dir;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString());
    // "cat" waits for input and so stays alive until it is killed; "true" ends at once and leaves
    // a process ID that no longer belongs to anyone.
    ChildProcess holder(holderLives ? std::vector<std::string>{"cat"}
                                    : std::vector<std::string>{"true"});
    QVERIFY(holder.failure().empty());
    const qint64 pid = holder.pid();
    // Named as the program it runs only once it has started that, which may be well after the
    // start where the start is a fork (under qemu-user): the line it gives back is cat's own.
    if (holderLives) {
        QVERIFY(holder.write("running?\n"));
        QCOMPARE(holder.readLine(60s), std::optional<std::string>("running?"));
        QCOMPARE(holder.name(), std::string("cat"));
    }
    if (!holderLives)
        QCOMPARE(holder.waitForExit(10s), std::optional(0));
    const std::string lock = locks.lockFor(plc.terminalPath());
    // Written before the open and under the name of the terminal, where another program would have
    // left it.
    writeFile(lock, form(pid));

    // Opened by a link: the lock is named after the device behind it.
    SerialControl port(
        PortDevices::platform().withPort(1, plc.devicePath()).withLockFolders({locks.path}));
    if (holderLives) {
        const auto [n, text] = raised([&] { port.setPortOpen(true); });
        QCOMPARE(n, 8005);
        QCOMPARE(text, "Port already open (" + plc.devicePath() + ": held by " + holder.name() +
                           " (PID " + std::to_string(pid) + "), whose lock file is " + lock +
                           "; close the port in that program and try again)");
        QVERIFY(!port.portOpen());
        // A refused open must leave the holder's file byte for byte as it was, in the holder's own
        // form.
        QCOMPARE(contentsOf(lock), form(pid));
        holder.kill();
        return;
    }
    port.setPortOpen(true);
    QVERIFY(port.portOpen());
    // Whatever form the old lock had, the new one is in the FHS form and names this program.
    QCOMPARE(contentsOf(lock), fhsLock(QCoreApplication::applicationPid()));
    port.setOutput(request);
    QVERIFY(plc.waitForFrames(1, scaled(5s)));
}

// Other programs see the line held, in the form they read, until it is closed; a second control
// of this program is told so.
void TestSerialControl::lockFileWhileOpen() {
    LockFolder locks;
    QTemporaryDir dir;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString());
    const PortDevices devices =
        PortDevices::platform().withPort(1, plc.devicePath()).withLockFolders({locks.path});
    const std::string lock = locks.lockFor(plc.terminalPath());
    SerialControl port(devices);
    port.setPortOpen(true);
    // The control is open, so its lock must already be complete at this moment, for other programs
    // to read.
    QCOMPARE(contentsOf(lock), fhsLock(QCoreApplication::applicationPid()));
    SerialControl second(devices);
    QCOMPARE(raised([&] { second.setPortOpen(true); }),
             std::pair(8005, "Port already open (" + plc.devicePath() +
                                 ": held by another control of this program)"));
    // This control was refused and is not open. Closing it is no error, and it must leave the
    // first one's lock alone.
    second.setPortOpen(false);
    QVERIFY2(std::filesystem::exists(lock), "a control that did not open it removed the lock");
    port.setPortOpen(false);
    QVERIFY(!std::filesystem::exists(lock));
    // Looks at the whole folder rather than at the one name, so that a temporary file left over
    // from writing the lock would be noticed too.
    QCOMPARE(
        QDir(QString::fromStdString(locks.path)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList());
    second.setPortOpen(true);
    QVERIFY(second.portOpen());
}

void TestSerialControl::whatLiesInTheLockFolder_data() {
    QTest::addColumn<Plant>("plant");

    QTest::newRow("a FIFO") << Plant([](const std::string& lock, const std::string&) {
        // A plant that cannot be set up returns the reason as its refusal. No real message has
        // that text, so the row fails and shows what went wrong.
        if (::mkfifo(lock.c_str(), 0666) != 0)
            return Planted{"mkfifo failed", nullptr};
        // Should the open wait for a writer, one comes, too late for the test's bound (both
        // scaled).
        auto rescuer = std::make_shared<std::jthread>([lock](std::stop_token stop) {
            const auto due = std::chrono::steady_clock::now() + scaled(4s);
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < due)
                std::this_thread::sleep_for(10ms);
            // O_NONBLOCK makes the open fail at once when nobody has the FIFO open for reading.
            // Without it this thread would itself wait here, and the jthread's destructor, which
            // asks it to stop and joins it, would hang.
            const int fd = ::open(lock.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                (void)!::write(fd, "1\n", 2);
                ::close(fd);
            }
        });
        // Returning the thread in the result keeps it running while the open is tried. Dropping
        // the result stops it, so a passing row does not wait out the four seconds.
        return Planted{namesNoProcess(lock), rescuer, [lock] {
                           struct stat st {};
                           return ::lstat(lock.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)
                                      ? std::string()
                                      : "the FIFO was removed";
                       }};
    });
    QTest::newRow("a link to a terminal with input waiting") << Plant([](const std::string& lock,
                                                                         const std::string&) {
        // O_NOCTTY keeps this open from giving the test a controlling terminal, which would spoil
        // the check further down.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return Planted{"no pseudo-terminal", nullptr};
        const std::string terminal = ::ptsname(master);
        // Opened once here and kept, so that what the master writes waits at the terminal.
        const int reader = ::open(terminal.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        std::filesystem::create_symlink(terminal, lock);
        (void)!::write(master, "typed\n", 6);
        // /dev/tty can be opened only by a process that has a controlling terminal. The state
        // before the open is remembered, because a test started from a shell may have one anyway.
        const int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
        const bool hadTerminal = tty >= 0;
        if (hadTerminal)
            ::close(tty);
        // A shared_ptr built with a deleter calls it even for a null pointer. Here that closes
        // both descriptors when the planted entry is dropped, after the last check has read from
        // one of them.
        auto fds = std::shared_ptr<void>(nullptr, [master, reader](void*) {
            ::close(master);
            ::close(reader);
        });
        return Planted{namesNoProcess(lock), fds, [reader, hadTerminal] {
                           QTest::qWait(50);
                           char got[16] = {};
                           // All six characters of "typed\n" must still be waiting. If the control
                           // had read the terminal, this non-blocking read would find nothing and
                           // return -1.
                           if (::read(reader, got, sizeof got) != 6)
                               return std::string("the terminal's input was read");
                           const int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
                           if (tty >= 0)
                               ::close(tty);
                           // Only a change counts: having a controlling terminal now is a failure
                           // if there was none before.
                           return !hadTerminal && tty >= 0
                                      ? std::string("the terminal became the controlling one")
                                      : std::string();
                       }};
    });
    QTest::newRow("a link to a file naming an ended process")
        << Plant([](const std::string& lock, const std::string& scratch) {
               // Someone else's file: neither it nor the link may be written, truncated or removed.
               const std::string target = scratch + "/precious";
               // The number is far beyond the highest process ID Linux gives out, so it names no
               // process. In a regular file it would be a stale lock to replace; behind a link it
               // is refused all the same.
               const std::string text = fhsLock(999999999);
               writeFile(target, text);
               std::filesystem::create_symlink(target, lock);
               return Planted{namesNoProcess(lock), nullptr, [lock, target, text] {
                                  // Both halves matter: replacing the link by a new file would
                                  // leave the target intact, and writing through the link would
                                  // leave the link intact.
                                  return std::filesystem::is_symlink(lock) &&
                                                 contentsOf(target) == text
                                             ? std::string()
                                             : std::string("the link or its file was changed");
                              }};
           });
    QTest::newRow("a folder") << Plant([](const std::string& lock, const std::string&) {
        std::filesystem::create_directory(lock);
        return Planted{namesNoProcess(lock), nullptr, [lock] {
                           return std::filesystem::is_directory(lock) ? std::string()
                                                                      : "the folder was removed";
                       }};
    });
    QTest::newRow("garbage") << Plant([](const std::string& lock, const std::string&) {
        // The text is split after "\x7f" because a hexadecimal escape takes every hexadecimal
        // digit that follows, and the E of ELF is one.
        return fileOf(lock,
                      "\x7f"
                      "ELF garbage\n",
                      namesNoProcess(lock));
    });
    QTest::newRow("empty") << Plant([](const std::string& lock, const std::string&) {
        return fileOf(lock, "", namesNoProcess(lock));
    });
    QTest::newRow("negative") << Plant([](const std::string& lock, const std::string&) {
        // Ten places wide like a proper lock, but with a number that is no process ID. Given to
        // kill(), -42 would mean a whole process group.
        return fileOf(lock, "       -42\n", namesNoProcess(lock));
    });
    QTest::newRow("huge") << Plant([](const std::string& lock, const std::string&) {
        // Four MiB of digits, 4194304 of them, fit no integer type. Reading must stop early and
        // the number must be refused, not cut down to one that may belong to a process.
        return fileOf(lock, std::string(4 << 20, '7'), namesNoProcess(lock));
    });
    QTest::newRow("PID 1") << Plant([](const std::string& lock, const std::string&) {
        // The refusal names the program behind the ID, which differs between systems, so the
        // expected name is read from the same place at run time.
        std::ifstream comm("/proc/1/comm");
        std::string name;
        std::getline(comm, name);
        if (name.empty())
            name = "a process";
        // In a container this program may be PID 1 itself, which no control of it holds.
        if (::getpid() == 1)
            return fileOf(lock, fhsLock(1), "");
        // Process 1 is alive but usually belongs to root. That an ordinary user may not signal it
        // must not be taken as a sign that it has ended.
        return fileOf(lock, fhsLock(1),
                      "held by " + name + " (PID 1), whose lock file is " + lock +
                          "; close the port in that program and try again");
    });
    QTest::newRow("a zombie") << Plant([](const std::string& lock, const std::string&) {
        // Ended, but not yet collected by its parent, this test.
        auto child = std::make_shared<ChildProcess>(std::vector<std::string>{"true"});
        // Waits up to 5 seconds, 500 times 10 ms, for the child to end. Looking at its state in
        // /proc does not collect it, so it stays a zombie.
        for (int i = 0; i < 500 && processState(child->pid()) != 'Z'; ++i)
            std::this_thread::sleep_for(10ms);
        if (processState(child->pid()) != 'Z')
            return Planted{"no zombie", nullptr};
        writeFile(lock, fhsLock(child->pid()));
        // The child is kept so that it is still uncollected during the open. Its ID still exists
        // then, so only its state tells that it can hold nothing.
        return Planted{"", child};
    });
    QTest::newRow("this program's own PID, no control holding the port")
        << Plant([](const std::string& lock, const std::string&) {
               writeFile(lock, fhsLock(QCoreApplication::applicationPid()));
               return Planted{"", nullptr};
           });
}

// Anyone may leave anything in the lock folder. Nothing there blocks the open, is read through or
// harmed; what names no process that could be asked holds the port all the same; what names one
// that holds nothing (a zombie, this program while none of its controls has the port) is replaced.
void TestSerialControl::whatLiesInTheLockFolder() {
    QFETCH(Plant, plant);
    LockFolder locks;
    QTemporaryDir scratch;
    plcsim::Controller plc(scratch.filePath("ttyPLC").toStdString());
    const std::string lock = locks.lockFor(plc.terminalPath());
    // The scratch folder also holds the controller's link ttyPLC, so a plant must not use that
    // name for a file of its own.
    const Planted planted = plant(lock, scratch.path().toStdString());
    SerialControl port(
        PortDevices::platform().withPort(1, plc.devicePath()).withLockFolders({locks.path}));
    QElapsedTimer clock;
    clock.start();
    const auto [n, text] = raised([&] { port.setPortOpen(true); });
    // The bound is below the four seconds after which the FIFO's writer comes. An open that had to
    // wait for that writer therefore fails here instead of hanging the test.
    QVERIFY2(clock.elapsed() < scaledMs(2500), QByteArray::number(clock.elapsed()) + " ms to open");
    // An empty refusal means that the entry is to be replaced, so its check for being unharmed is
    // not run. The new lock and a request that arrives are checked instead.
    if (planted.refusal.empty()) {
        QCOMPARE(text, std::string("no error raised"));
        QCOMPARE(contentsOf(lock), fhsLock(QCoreApplication::applicationPid()));
        port.setOutput(request);
        QVERIFY(plc.waitForFrames(1, scaled(5s)));
        return;
    }
    QCOMPARE(n, 8005);
    QCOMPARE(text, "Port already open (" + plc.devicePath() + ": " + planted.refusal + ")");
    QVERIFY(!port.portOpen());
    QCOMPARE(planted.unharmed(), std::string());
    // A refused open must not have sent a single character to a line that someone else may be
    // using.
    QCOMPARE(plc.received(), std::string());
}

// Where this user may leave no lock file, the device lock alone holds the line.
void TestSerialControl::lockFolderThatCannotBeWritten() {
    QTemporaryDir dir;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString());
    const PortDevices devices = PortDevices::platform()
                                    .withPort(1, plc.devicePath())
                                    .withLockFolders({dir.filePath("missing").toStdString()});
    SerialControl port(devices);
    port.setPortOpen(true);
    QVERIFY(port.portOpen());
    SerialControl second(devices);
    // The folder does not exist, so there is no lock file to read. The refusal can come only from
    // the lock on the device itself.
    QCOMPARE(raised([&] { second.setPortOpen(true); }).first, 8005);
}

// Where a lock folder cannot record the lock, full for one, other programs would take the port
// for free: the open fails, in words of its own. A folder of its own is made full in a mount
// namespace of its own, where the other program runs.
void TestSerialControl::lockFolderThatIsFull() {
    QTemporaryDir dir;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString());
    const std::string locks = dir.filePath("lock").toStdString();
    std::filesystem::create_directory(locks);
    // Root needs no user namespace of its own, and may not make one inside a chroot.
    const std::string namespaces = ::geteuid() == 0 ? "-m" : "-rm";
    ChildProcess trial({"unshare", namespaces, "true"});
    QVERIFY(trial.failure().empty());
    // The trial does nothing but enter the namespaces. A system that forbids them thus skips the
    // test, and a failure of the real run below is one of the probe.
    if (trial.waitForExit(10s) != std::optional(0))
        QSKIP("no mount namespace of this user's own here");
    // The folder is $1. A file of 4096 bytes uses up the whole 4 KiB file system, so no room is
    // left for another file's text. After the shift, "$@" is the probe's command, and exec puts it
    // in the shell's place.
    const std::string fill = "mount -t tmpfs -o size=4k none \"$1\" && "
                             "head -c 4096 /dev/zero >\"$1/fill\" && shift && exec \"$@\"";
    // The second "sh" is the script's $0, so the folder becomes $1 and the probe's path follows.
    // The mount exists only in the child's namespace; this test still sees the empty folder
    // beneath it.
    ChildProcess probe({"unshare", namespaces, "sh", "-c", fill, "sh", locks, PORT_PROBE,
                        plc.devicePath(), "--locks", locks});
    QVERIFY(probe.failure().empty());
    const auto said = probe.readLine(10s);
    const auto ended = probe.waitForExit(10s);
    const std::string lock =
        locks + "/LCK.." + std::filesystem::path(plc.terminalPath()).filename().string();
    // Full space has a number of its own, 8102, because no other program holds the port, and 8005
    // would tell the user to look for one.
    QCOMPARE(said, std::optional<std::string>(
                       "8102 Could not lock the port (" + plc.devicePath() +
                       ": No space left on device; the lock file " + lock +
                       " could not be written, so other programs would not see that the port is "
                       "in use; an administrator can make room in " +
                       locks + ")"));
    QCOMPARE(ended, std::optional(1));
    QCOMPARE(plc.received(), std::string());
}

// The system's own lock folder full, where the toolkit leaves its lock file too: not a port that
// another program holds. Made full in a mount namespace of the other program's own.
void TestSerialControl::systemsLockFolderThatIsFull() {
    std::error_code failed;
    // The overloads with an error code do not throw when a path is absent. The mount below covers
    // /run/lock alone, so a separate /var/lock would stay writable and the case could not be set
    // up.
    if (std::filesystem::exists("/var/lock", failed) &&
        !std::filesystem::equivalent("/var/lock", "/run/lock", failed))
        QSKIP("/var/lock is a folder of its own here");
    QTemporaryDir dir;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString());
    const std::string namespaces = ::geteuid() == 0 ? "-m" : "-rm";
    ChildProcess trial({"unshare", namespaces, "true"});
    QVERIFY(trial.failure().empty());
    if (trial.waitForExit(10s) != std::optional(0))
        QSKIP("no mount namespace of this user's own here");
    // Mode 1777 lets everyone create files, so the lack of room is the one obstacle. The folder is
    // fixed here, so there is no argument to shift away.
    const std::string fill = "mount -t tmpfs -o size=4k,mode=1777 none /run/lock && "
                             "head -c 4096 /dev/zero >/run/lock/fill && exec \"$@\"";
    // The probe gets no lock folder of its own, so it uses the system's.
    ChildProcess probe(
        {"unshare", namespaces, "sh", "-c", fill, "sh", PORT_PROBE, plc.devicePath()});
    QVERIFY(probe.failure().empty());
    const auto said = probe.readLine(10s);
    const std::string lock =
        "/run/lock/LCK.." + std::filesystem::path(plc.terminalPath()).filename().string();
    QCOMPARE(said, std::optional<std::string>(
                       "8102 Could not lock the port (" + plc.devicePath() +
                       ": No space left on device; the lock file " + lock +
                       " could not be written, so other programs would not see that the port is "
                       "in use; an administrator can make room in /run/lock)"));
    QCOMPARE(probe.waitForExit(10s), std::optional(1));
    QCOMPARE(plc.received(), std::string());
}

void TestSerialControl::lockFilesThisUserMayNotTouch_data() {
    QTest::addColumn<bool>("ended");
    QTest::addColumn<std::string>("refusal");
    // The flag decides two things together in the test: whether the named process has ended, and
    // whether the folder or the file is closed to this user.
    QTest::newRow("a lock this user may not read, naming a live process")
        << false
        << std::string(", which this user may not read (Permission denied); close the port in "
                       "the program that uses it, or if none does, an administrator can remove "
                       "that file");
    QTest::newRow("a stale lock in a folder this user may not write")
        << true
        << std::string(", a process that has ended, but cannot be removed (Permission denied); "
                       "an administrator can remove that file");
}

// A lock file that this user may not read, or may not remove though its process has ended, holds
// the port, and is told as such rather than as naming no process. Root may do either, so as root
// the other program runs as nobody.
void TestSerialControl::lockFilesThisUserMayNotTouch() {
    QFETCH(bool, ended);
    QFETCH(std::string, refusal);
    QTemporaryDir dir;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString());
    const std::string locks = dir.filePath("lock").toStdString();
    std::filesystem::create_directory(locks);
    const std::string lock =
        locks + "/LCK.." + std::filesystem::path(plc.terminalPath()).filename().string();
    // The live holder sleeps longer than the 10 seconds allowed for the probe's line, so it is
    // still there when its lock is judged.
    ChildProcess holder(ended ? std::vector<std::string>{"true"}
                              : std::vector<std::string>{"sleep", "30"});
    QVERIFY(holder.failure().empty());
    const qint64 pid = holder.pid();
    if (ended)
        QCOMPARE(holder.waitForExit(10s), std::optional(0));
    writeFile(lock, fhsLock(pid));
    // QTemporaryDir makes its folder for the owner alone. The user nobody must be able to pass
    // through it to reach the lock and the controller's link.
    QCOMPARE(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    // Mode 0555 lets anyone read the folder but not create or remove entries in it; mode 0 on the
    // file refuses reading. Both come after the lock is written, since this user too is bound by
    // them.
    QCOMPARE(::chmod((ended ? locks : lock).c_str(), ended ? 0555 : 0), 0);
    std::vector<std::string> command{PORT_PROBE, plc.devicePath(), "--locks", locks};
    // The prefix makes the probe run as user and group 65534 and drops the additional groups,
    // which could otherwise still give it access.
    if (::geteuid() == 0)
        command.insert(command.begin(),
                       {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ChildProcess probe(command);
    QVERIFY(probe.failure().empty());
    // The line is kept and compared further down, once the modes are restored. A failed comparison
    // leaves the function at once, and the folder could then not be cleared away.
    const auto said = probe.readLine(10s);
    ::chmod(locks.c_str(), 0755);
    ::chmod(lock.c_str(), 0644);
    // The process ID appears only in the row where the file can be read. In the other row the
    // message must not claim to know whom the lock names.
    QCOMPARE(said, std::optional<std::string>(
                       "8005 Port already open (" + plc.devicePath() + ": locked by " + lock +
                       (ended ? ", which names PID " + std::to_string(pid) : "") + refusal + ")"));
    QCOMPARE(probe.waitForExit(10s), std::optional(1));
    QCOMPARE(contentsOf(lock), fhsLock(pid));
    QCOMPARE(plc.received(), std::string());
}

// Another process swaps entries in and out of the lock path while the port opens and closes again
// and again: a stale lock is removed only while it is still the file judged stale, and nothing
// swapped in its place meanwhile (a FIFO, a link, the lock of a live process) is ever removed.
void TestSerialControl::entriesSwappedWhileJudged() {
    LockFolder locks;
    QTemporaryDir scratch;
    plcsim::Controller plc(scratch.filePath("ttyPLC").toStdString());
    const std::string lock = locks.lockFor(plc.terminalPath());
    ChildProcess live({"sleep", "30"});
    ChildProcess ended({"true"});
    QVERIFY(live.failure().empty() && ended.failure().empty());
    const qint64 endedPid = ended.pid();
    QCOMPARE(ended.waitForExit(10s), std::optional(0));
    // They lie in the lock folder itself, because an exchange by rename works only within one file
    // system.
    const std::string fifo = locks.path + "/fifo", link = locks.path + "/link",
                      held = locks.path + "/held";
    QCOMPARE(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_symlink(plc.terminalPath(), link);
    writeFile(held, fhsLock(live.pid()));
    // Uses lstat, so that a link yields its own number and not that of the terminal it leads to. 0
    // stands for an entry that is not there.
    const auto inode = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    // The swapping moves entries from name to name, so afterwards they can be recognized only by
    // their inode numbers.
    const std::set<ino_t> others{inode(fifo), inode(link), inode(held)};
    writeFile(lock, fhsLock(endedPid));
    // Stale locks are written here and then renamed into place, so that the control never meets
    // one that is half written.
    const std::string staleDraft = scratch.filePath("stale").toStdString();

    std::atomic<int> remade = 0;
    // Declared after everything it refers to except the port, which it does not use. If a check
    // leaves the function early, the thread is stopped and joined before those objects go.
    std::jthread swapper([&](std::stop_token stop) {
        for (unsigned i = 0; !stop.stop_requested(); ++i) {
            // The entries rotate: after the first exchange the FIFO is at the lock path and the
            // stale lock under the FIFO's name; then come the link and the live lock. The fourth
            // exchange, with the FIFO's name again, brings the stale lock back.
            const std::string& other = i % 3 == 0 ? fifo : i % 3 == 1 ? link : held;
            if (::renameat2(AT_FDCWD, lock.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) !=
                    0 &&
                errno == ENOENT) {
                // Always a stale lock to judge again.
                ++remade;
                // An exchange needs both names, so ENOENT means that the lock path is empty.
                // RENAME_NOREPLACE then gives way if the control has put its own lock there in the
                // meantime.
                writeFile(staleDraft, fhsLock(endedPid));
                ::renameat2(AT_FDCWD, staleDraft.c_str(), AT_FDCWD, lock.c_str(), RENAME_NOREPLACE);
            }
        }
    });
    SerialControl port(
        PortDevices::platform().withPort(1, plc.devicePath()).withLockFolders({locks.path}));
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 4000 && clock.elapsed() < 60000; ++i) {
        // The result is ignored on purpose: the open may succeed or be refused, depending on what
        // lies there at that moment. Closing afterwards does no harm in either case.
        raised([&] { port.setPortOpen(true); });
        port.setPortOpen(false);
    }
    // The thread must have ended before the folder is listed, or an entry could move to another
    // name while the listing runs and be missed.
    swapper.request_stop();
    swapper.join();
    // Stale locks were judged and removed all along, else nothing was tried.
    QVERIFY(remade > 0);

    std::set<ino_t> found;
    for (const auto& entry : std::filesystem::directory_iterator(locks.path))
        found.insert(inode(entry.path().string()));
    // Entries may lie under any name by now, and further locks may be beside them. It matters only
    // that the three inodes still exist.
    for (ino_t other : others)
        QVERIFY2(found.contains(other), "an entry that was never judged stale was removed");
}

void TestSerialControl::builtInPortWithoutUart_data() {
    QTest::addColumn<std::vector<std::string>>("systemPorts");
    QTest::addColumn<std::string>("listing");
    // The listing is the same as for a device that does not exist; what differs is the reason
    // given before it.
    const std::string pin = "; plug in a USB adapter, or pin a device when building: "
                            "cmake -DPLCLINK_PORT1_DEVICE=";
    QTest::newRow("no serial port")
        << std::vector<std::string>{} << "this system has no serial port" + pin + "DEVICE";
    QTest::newRow("an adapter elsewhere")
        << std::vector<std::string>{"/dev/ttyUSB3"}
        << "this system's serial ports are /dev/ttyUSB3" + pin + "/dev/ttyUSB3";
}

// A laptop's ttyS0 without a UART behind it fails to open with EIO, as does a terminal that its
// master has not yet unlocked.
void TestSerialControl::builtInPortWithoutUart() {
    QFETCH(std::vector<std::string>, systemPorts);
    QFETCH(std::string, listing);
    // Left locked on purpose: unlockpt() is not called, so opening the terminal gives the same
    // error as a port without a UART. The master has to stay open during the attempt, because the
    // terminal vanishes with it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QTemporaryDir dir;
    const std::string device = dir.filePath("ttyS0").toStdString();
    // The link gives the locked terminal the name of the first built-in port without touching the
    // real one.
    std::filesystem::create_symlink(::ptsname(master), device);
    SerialControl port(PortDevices().withPort(1, device).withSystemPorts(systemPorts));
    const auto [n, text] = raised([&] { port.setPortOpen(true); });
    ::close(master);
    QCOMPARE(n, 68);
    QCOMPARE(text, "Device unavailable (" + device +
                       ": Input/output error; no UART stands behind this device; " + listing + ")");
    QVERIFY(!port.portOpen());
}

void TestSerialControl::hangUpRaisesOneErrorAndNeverSpins() {
    QTemporaryDir dir;
    // The fault is set on top of the unpaced behaviour: the line hangs up once three characters of
    // the answer have gone out.
    plcsim::Behaviour hangUp = unpaced();
    hangUp.fault = plcsim::Behaviour::Fault::hangUp;
    hangUp.count = 3;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString(), hangUp);
    // Measured before any port exists, as the processor time that merely waiting 300 ms costs on
    // this machine.
    const auto idle = threadCpuTimeOfWait(300);
    SerialControl port = openOn(plc.devicePath());
    port.setInputLen(1);
    port.setPortOpen(true);
    port.setOutput(request);
    // What arrived before the hang-up is still delivered, without an error.
    QCOMPARE(readCharacters(port, 3), answer.substr(0, 3));
    QTRY_VERIFY_WITH_TIMEOUT(plc.hungUp(), scaledMs(5000));

    std::pair<std::int32_t, std::string> error{0, ""};
    QDeadlineTimer limit(5000);
    // The hang-up may be noticed only by a later poll, so reads are repeated until one raises an
    // error. If none does within the limit, the number stays 0 and the comparison below fails.
    while (error.first == 0 && !limit.hasExpired()) {
        QCoreApplication::processEvents();
        error = raised([&] { port.input(); });
        QTest::qWait(1);
    }
    QCOMPARE(error.first, 8020);
    // The reason after the device's name comes from the system, so only the part before it is
    // compared.
    QVERIFY2(QString::fromStdString(error.second)
                 .startsWith("Error reading comm device (" +
                             QString::fromStdString(plc.devicePath()) + ": "),
             error.second.c_str());

    // A hung-up line must not keep the event loop busy, e.g. while the error is being reported.
    const auto cpuUsed = threadCpuTimeOfWait(300);
    QVERIFY2(cpuUsed < idle + 100ms,
             QByteArray::number(qint64(cpuUsed.count() / 1000000)) + " ms of processor time");

    // The same control must recover: it closes the dead line and opens the device anew. The fault
    // is cleared before the controller comes back, or the next answer would break off as well.
    port.setPortOpen(false);
    plc.setBehaviour(unpaced());
    plc.comeBack();
    port.setPortOpen(true);
    port.setOutput(request);
    // InputLen was set before the first open and still holds after the port was closed and opened
    // again.
    QCOMPARE(readCharacters(port, answer.size()), answer);
}

// The main function creates a QCoreApplication, which is enough for events and timers and needs no
// display. The generated .moc file is included because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestSerialControl)
#include "test_serial_control.moc"
