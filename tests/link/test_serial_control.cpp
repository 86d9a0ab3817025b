#include "comm_error.h"
#include "controller.h"
#include "cpu_time.h"
#include "serial_control.h"
#include "std_strings.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace plclink;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(plclink::LineSettings)
Q_DECLARE_METATYPE(plclink::PortDevices)

namespace {

const std::string request = "\00500R060206INT_CV07INT_CV1\004";
const std::string answer = "\00600R0602040000040000\003";

plcsim::Behaviour unpaced(plcsim::Behaviour b = {}) {
    b.paced = false;
    return b;
}

// Runs `operation` and returns the error it raised, failing the test if it raised none.
std::pair<std::int32_t, std::string> raised(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const CommError& e) {
        return {e.number(), e.description()};
    }
    return {0, "no error raised"};
}

// Reads characters one poll at a time until `n` have come or the limit has passed.
std::string readCharacters(SerialControl& port, std::size_t n) {
    std::string got;
    QDeadlineTimer limit(5000);
    while (got.size() < n && !limit.hasExpired()) {
        QCoreApplication::processEvents();
        const std::string c = port.input();
        if (c.empty())
            QTest::qWait(1);
        got += c.size() <= 1 ? c : "<more than InputLen: " + c + ">";
    }
    return got;
}

SerialControl openOn(const std::string& device) {
    return SerialControl(PortDevices::platform().withPort(1, device));
}

} // namespace

class TestSerialControl : public QObject {
    Q_OBJECT
private slots:
    void sendsAndReceivesOneCharacterAtATime();
    void portNumbersDesignateTheirDevices_data();
    void portNumbersDesignateTheirDevices();
    void validSettings_data();
    void validSettings();
    void propertyErrors_data();
    void propertyErrors();
    void missingDevice_data();
    void missingDevice();
    void settingThePlatformCannotApplyFails();
    void inputFromBeforeTheOpenIsDiscarded();
    void portHeldByAnotherControl_data();
    void portHeldByAnotherControl();
    void hangUpRaisesOneErrorAndNeverSpins();
};

void TestSerialControl::sendsAndReceivesOneCharacterAtATime() {
    plcsim::Controller plc({}, unpaced());
    SerialControl port = openOn(plc.devicePath());
    port.setCommPort(1);
    port.setSettings("9600,N,8,1");
    port.setInputLen(1);
    port.setPortOpen(true);
    QVERIFY(port.portOpen());
    QCOMPARE(port.input(), std::string());
    port.setOutput(request);
    QCOMPARE(readCharacters(port, answer.size()), answer);
    QVERIFY(plc.waitForFrames(1, 5s));
    QCOMPARE(plc.frames(), std::vector<std::string>{request});
    port.setPortOpen(false);
    QVERIFY(!port.portOpen());
}

void TestSerialControl::portNumbersDesignateTheirDevices_data() {
    QTest::addColumn<PortDevices>("devices");
    QTest::addColumn<int>("port");
    QTest::addColumn<std::string>("device");

    using Ports = std::vector<std::string>;
    const PortDevices none = PortDevices().withSystemPorts({});
    QTest::newRow("the device chosen for port 1")
        << none.withSystemPorts({"/dev/ttyS0", "/dev/ttyUSB0"}).withPort(1, "/dev/serial/by-id/x")
        << 1 << std::string("/dev/serial/by-id/x");
    QTest::newRow("a UART behind ttyS0")
        << PortDevices().withSystemPorts({"/dev/ttyUSB0", "/dev/ttyS0"}) << 1
        << std::string("/dev/ttyS0");
    QTest::newRow("no UART: the first USB adapter")
        << PortDevices().withSystemPorts(Ports{"/dev/ttyACM0", "/dev/ttyUSB1", "/dev/ttyUSB0"}) << 1
        << std::string("/dev/ttyUSB0");
    QTest::newRow("adapters in number order, not in name order")
        << PortDevices().withSystemPorts(Ports{"/dev/ttyUSB10", "/dev/ttyUSB2"}) << 1
        << std::string("/dev/ttyUSB2");
    QTest::newRow("no UART and no USB adapter: the first ACM adapter")
        << PortDevices().withSystemPorts(Ports{"/dev/ttyS1", "/dev/ttyACM3", "/dev/ttyACM1"}) << 1
        << std::string("/dev/ttyACM1");
    QTest::newRow("nothing: ttyS0, so that the error names it")
        << none << 1 << std::string("/dev/ttyS0");
    QTest::newRow("other ports are the platform's")
        << PortDevices().withSystemPorts({"/dev/ttyUSB0"}) << 2 << std::string("/dev/ttyS1");
    QTest::newRow("another port chosen")
        << none.withPort(3, "/dev/ttyUSB0") << 3 << std::string("/dev/ttyUSB0");
}

void TestSerialControl::portNumbersDesignateTheirDevices() {
    QFETCH(PortDevices, devices);
    QFETCH(int, port);
    QFETCH(std::string, device);
    QCOMPARE(devices.device(port), device);
}

void TestSerialControl::validSettings_data() {
    QTest::addColumn<std::string>("text");
    QTest::addColumn<LineSettings>("settings");

    const auto with = [](QSerialPort::Parity parity, int data, QSerialPort::StopBits stop) {
        LineSettings s;
        s.baud = 9600;
        s.parity = parity;
        s.dataBits = static_cast<QSerialPort::DataBits>(data);
        s.stopBits = stop;
        return s;
    };
    const std::pair<char, QSerialPort::Parity> parities[] = {{'N', QSerialPort::NoParity},
                                                             {'E', QSerialPort::EvenParity},
                                                             {'O', QSerialPort::OddParity},
                                                             {'M', QSerialPort::MarkParity},
                                                             {'S', QSerialPort::SpaceParity}};
    for (const auto& [letter, parity] : parities)
        for (char c : {letter, char(std::tolower(letter))}) {
            const std::string text = std::string("9600,") + c + ",8,1";
            QTest::addRow("%s", text.c_str()) << text << with(parity, 8, QSerialPort::OneStop);
        }
    for (int data = 5; data <= 8; ++data) {
        const std::string text = "9600,N," + std::to_string(data) + ",1";
        QTest::addRow("%s", text.c_str())
            << text << with(QSerialPort::NoParity, data, QSerialPort::OneStop);
    }
    QTest::newRow("9600,N,8,2") << std::string("9600,N,8,2")
                                << with(QSerialPort::NoParity, 8, QSerialPort::TwoStop);
    LineSettings fast = with(QSerialPort::EvenParity, 7, QSerialPort::TwoStop);
    fast.baud = 115200;
    QTest::newRow("115200,e,7,2") << std::string("115200,e,7,2") << fast;
}

// Each is taken as written and applied to the line.
void TestSerialControl::validSettings() {
    QFETCH(std::string, text);
    QFETCH(LineSettings, settings);
    const LineSettings parsed = LineSettings::parse(text);
    QCOMPARE(parsed.baud, settings.baud);
    QCOMPARE(parsed.parity, settings.parity);
    QCOMPARE(parsed.dataBits, settings.dataBits);
    QCOMPARE(parsed.stopBits, settings.stopBits);

    plcsim::Controller plc;
    SerialControl port = openOn(plc.devicePath());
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
    const QString invalid = "Invalid property value";
    QTest::newRow("CommPort while open") << Op([](SerialControl& p) { p.setCommPort(1); }) << true
                                         << 8000 << "Operation not valid while the port is opened";
    QTest::newRow("CommPort 0") << Op([](SerialControl& p) { p.setCommPort(0); }) << false << 8002
                                << "Invalid Port Number";
    QTest::newRow("CommPort -1") << Op([](SerialControl& p) { p.setCommPort(-1); }) << false << 8002
                                 << "Invalid Port Number";
    QTest::newRow("PortOpen twice")
        << Op([](SerialControl& p) { p.setPortOpen(true); }) << true << 8005 << "Port already open";
    QTest::newRow("Output closed") << Op([](SerialControl& p) { p.setOutput("x"); }) << false
                                   << 8018 << "Operation valid only when the port is open";
    QTest::newRow("Input closed") << Op([](SerialControl& p) { p.input(); }) << false << 8018
                                  << "Operation valid only when the port is open";
    QTest::newRow("InputLen -1") << Op([](SerialControl& p) { p.setInputLen(-1); }) << false << 380
                                 << invalid;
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
    QCOMPARE(port.portOpen(), whileOpen);
}

void TestSerialControl::missingDevice_data() {
    QTest::addColumn<std::vector<std::string>>("systemPorts");
    QTest::addColumn<std::string>("listing");
    QTest::newRow("none") << std::vector<std::string>{}
                          << std::string("this system has no serial port");
    QTest::newRow("two") << std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}
                         << std::string("this system's serial ports are /dev/ttyS0, /dev/ttyUSB0");
}

void TestSerialControl::missingDevice() {
    QFETCH(std::vector<std::string>, systemPorts);
    QFETCH(std::string, listing);
    QTemporaryDir dir;
    const std::string device = dir.filePath("ttyNone").toStdString();
    SerialControl port(PortDevices().withPort(1, device).withSystemPorts(systemPorts));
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
    const std::string refused = "Could not set comm state (" + plc.devicePath() +
                                ": 1.5 stop bits are not supported on this system)";
    QCOMPARE(raised([&] { port.setPortOpen(true); }), std::pair(8015, refused));
    QVERIFY(!port.portOpen());
    port.setSettings("9600,N,8,1");
    port.setPortOpen(true);
    QCOMPARE(raised([&] { port.setSettings("9600,N,8,1.5"); }), std::pair(8015, refused));
}

// A pseudo-terminal, like a USB adapter, keeps what arrived while nobody had it open.
void TestSerialControl::inputFromBeforeTheOpenIsDiscarded() {
    plcsim::Behaviour late = plcsim::faulty(plcsim::Behaviour::Fault::trailing);
    late.extra = std::string(100, '.');
    plcsim::Controller plc({}, late);
    SerialControl port = openOn(plc.devicePath());
    port.setInputLen(1);
    port.setPortOpen(true);
    port.setOutput(request);
    QCOMPARE(readCharacters(port, answer.size()), answer);
    port.setPortOpen(false);
    QTRY_COMPARE(plc.sentCount(), answer.size() + late.extra.size());
    port.setPortOpen(true);
    QTest::qWait(20);
    QCOMPARE(port.input(), std::string());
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
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString());
    SerialControl first = openOn(plc.terminalPath());
    SerialControl second = openOn(throughLink ? plc.devicePath() : plc.terminalPath());
    first.setPortOpen(true);
    const auto [n, text] = raised([&] { second.setPortOpen(true); });
    QCOMPARE(n, 8005);
    QVERIFY2(QString::fromStdString(text).startsWith("Port already open ("), text.c_str());
    QVERIFY(!second.portOpen());
    first.setPortOpen(false);
    second.setPortOpen(true);
    QVERIFY(second.portOpen());
}

void TestSerialControl::hangUpRaisesOneErrorAndNeverSpins() {
    QTemporaryDir dir;
    plcsim::Behaviour hangUp = unpaced();
    hangUp.fault = plcsim::Behaviour::Fault::hangUp;
    hangUp.count = 3;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString(), hangUp);
    const auto idle = threadCpuTimeOfWait(300);
    SerialControl port = openOn(plc.devicePath());
    port.setInputLen(1);
    port.setPortOpen(true);
    port.setOutput(request);
    QCOMPARE(readCharacters(port, 3), answer.substr(0, 3));
    QTRY_VERIFY(plc.hungUp());

    std::pair<std::int32_t, std::string> error{0, ""};
    QDeadlineTimer limit(5000);
    while (error.first == 0 && !limit.hasExpired()) {
        QCoreApplication::processEvents();
        error = raised([&] { port.input(); });
        QTest::qWait(1);
    }
    QCOMPARE(error.first, 8020);
    QVERIFY2(QString::fromStdString(error.second)
                 .startsWith("Error reading comm device (" +
                             QString::fromStdString(plc.devicePath()) + ": "),
             error.second.c_str());

    // A hung-up line must not keep the event loop busy, e.g. while the error is being reported.
    const auto cpuUsed = threadCpuTimeOfWait(300);
    QVERIFY2(cpuUsed < idle + 100ms,
             QByteArray::number(qint64(cpuUsed.count() / 1000000)) + " ms of processor time");

    port.setPortOpen(false);
    plc.setBehaviour(unpaced());
    plc.comeBack();
    port.setPortOpen(true);
    port.setOutput(request);
    QCOMPARE(readCharacters(port, answer.size()), answer);
}

QTEST_GUILESS_MAIN(TestSerialControl)
#include "test_serial_control.moc"
