/*
 * Checks two functions on port names given as plain text, so the machine's own ports play no part:
 * inPortOrder serves std::sort as its comparison, and builtInOrFirstAdapter picks a device from a
 * default name, the system's ports and the adapters among them.
 */
#include "port_order.h"

#include "std_strings.h"

#include <QTest>

#include <algorithm>

using namespace plclink;
using Names = std::vector<std::string>;

class TestPortOrder : public QObject {
    Q_OBJECT
private slots:
    void numberOrder_data();
    void numberOrder();
    void portOneWithoutAChoice_data();
    void portOneWithoutAChoice();
};

void TestPortOrder::numberOrder_data() {
    QTest::addColumn<Names>("ports");
    QTest::addColumn<Names>("sorted");
    QTest::newRow("Windows") << Names{"COM10", "COM2", "COM1", "COM3"}
                             << Names{"COM1", "COM2", "COM3", "COM10"};
    QTest::newRow("Linux") << Names{"/dev/ttyUSB10", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyACM0"}
                           << Names{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyUSB10"};
    // COM1 and COM01X both carry the number 1, so the comparison must settle the tie by something
    // else.
    QTest::newRow("a name without a number first")
        << Names{"COM1", "COM", "COM01X"} << Names{"COM", "COM1", "COM01X"};
    // Twenty nines exceed even an unsigned 64-bit integer, so converting the digits would not do.
    QTest::newRow("a number too long for any integer")
        << Names{"COM99999999999999999999", "COM2"} << Names{"COM2", "COM99999999999999999999"};
}

void TestPortOrder::numberOrder() {
    QFETCH(Names, ports);
    QFETCH(Names, sorted);
    std::sort(ports.begin(), ports.end(), inPortOrder);
    QCOMPARE(ports, sorted);
}

void TestPortOrder::portOneWithoutAChoice_data() {
    QTest::addColumn<Names>("systemPorts");
    QTest::addColumn<Names>("adapters");
    QTest::addColumn<std::string>("device");
    QTest::newRow("COM1 before any adapter")
        << Names{"COM3", "COM1"} << Names{"COM3"} << std::string("COM1");
    // Text order and list order would both give COM10. COM2 has a lower number still, but is not
    // an adapter.
    QTest::newRow("no COM1: the adapter with the lowest number")
        << Names{"COM10", "COM4", "COM2"} << Names{"COM10", "COM4"} << std::string("COM4");
    QTest::newRow("no COM1, no adapter: COM1, for the error")
        << Names{"COM2"} << Names{} << std::string("COM1");
    // COM5 appears in the adapter list alone, so it is passed over.
    QTest::newRow("an adapter the system no longer has")
        << Names{"COM2"} << Names{"COM5"} << std::string("COM1");
    QTest::newRow("no port at all") << Names{} << Names{} << std::string("COM1");
}

void TestPortOrder::portOneWithoutAChoice() {
    QFETCH(Names, systemPorts);
    QFETCH(Names, adapters);
    QFETCH(std::string, device);
    QCOMPARE(builtInOrFirstAdapter("COM1", systemPorts, adapters), device);
}

QTEST_APPLESS_MAIN(TestPortOrder)
#include "test_port_order.moc"
