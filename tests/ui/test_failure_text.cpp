// How the error report words the facts of a failure where the system alone can make them: who may
// read and write a device, a holder the system does not name, a code without words.

#include "failure_text.h"

#include <QTest>

using namespace plclink;

// The data table stores its cells by meta type, and this makes FailureFacts known to it. The macro
// specialises a Qt template, so it must stand outside any namespace and ahead of the first
// addColumn or QFETCH with the type.
Q_DECLARE_METATYPE(plclink::FailureFacts)

namespace {

// Ids and names are given apart, so a row can pass a number as the name, as for an id the system
// has no name for.
FailureFacts denied(std::uint32_t mode, std::uint32_t ownerId, const std::string& owner,
                    std::uint32_t groupId, const std::string& group) {
    FailureFacts f;
    f.cause = FailureFacts::Cause::accessDenied;
    f.device = "/dev/ttyUSB0";
    f.system = {13, "Permission denied"};
    // 0020000 is the file type bits of a character device, so 0660 becomes 0020660, which a
    // listing shows as crw-rw----. Callers pass the permission bits alone.
    f.access = DeviceAccess{0020000 | mode, ownerId, groupId, owner, group, "ttyUSB0"};
    return f;
}

// The name goes in byte for byte, so a row can pass bytes that are not UTF-8. The PID and both
// paths are repeated in heldText below and must change with it.
FailureFacts heldBy(const std::string& program) {
    FailureFacts f;
    f.cause = FailureFacts::Cause::lockFile;
    f.device = "/dev/ttyS0";
    f.holder = {9074, program, "/run/lock/LCK..ttyS0", false};
    return f;
}

} // namespace

class TestFailureText : public QObject {
    Q_OBJECT
private slots:
    void words_data();
    void words();
};

void TestFailureText::words_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<FailureFacts>("facts");
    QTest::addColumn<QString>("description");

    // Closes the parenthesis that deniedPrefix opens. A row without this ending, such as the
    // first, has to close it itself.
    const QString udev = "; an administrator can let the group dialout read and write it with a "
                         "udev rule such as KERNEL==\"ttyUSB0\", GROUP=\"dialout\", "
                         "MODE=\"0660\" in /etc/udev/rules.d/, and the user must then be a "
                         "member of dialout)";
    const QString deniedPrefix = "Device unavailable (/dev/ttyUSB0: Permission denied; ";
#ifndef Q_OS_WIN
    QTest::newRow("a group that may: join it")
        << 68 << denied(0660, 0, "root", 20, "dialout")
        << deniedPrefix + "the user must be a member of the group dialout, which owns the "
                          "device, and log in again)";
    QTest::newRow("the group root may: no advice to join it")
        << 68 << denied(0660, 0, "root", 0, "root")
        << deniedPrefix +
               "the device is crw-rw---- root:root, so only root and the group root "
               "may read and write it" +
               udev;
    // With 0600 the group has no access, so joining plc would not help, and the text names the
    // owner and root instead.
    QTest::newRow("a user of its own")
        << 68 << denied(0600, 1000, "plc", 1000, "plc")
        << deniedPrefix +
               "the device is crw------- plc:plc, so only the user plc and root may "
               "read and write it" +
               udev;
    // With 0640 the group may read but not write, which is not enough for a port, so the group is
    // left out of those who may.
    QTest::newRow("names the system has not: their numbers")
        << 68 << denied(0640, 0, "0", 4242, "4242")
        << deniedPrefix + "the device is crw-r----- 0:4242, so only root may read and write it" +
               udev;
#endif
    // The empty name must give "a process" and still the PID, by which the operator can find the
    // holder.
    FailureFacts unnamed;
    unnamed.cause = FailureFacts::Cause::lockFile;
    unnamed.device = "/dev/ttyS0";
    unnamed.holder = {4321, "", "/run/lock/LCK..ttyS0", false};
    QTest::newRow("a holder the system does not name")
        << 8005 << unnamed
        << "Port already open (/dev/ttyS0: held by a process (PID 4321), whose lock file is "
           "/run/lock/LCK..ttyS0; close the port in that program and try again)";
    // Any local user names a process as they please: nothing of its name may reorder, hide or
    // break the rest of the text.
    const auto heldText = [](const QString& shown) {
        return "Port already open (/dev/ttyS0: held by " + shown +
               " (PID 9074), whose lock file is /run/lock/LCK..ttyS0; close the port in that "
               "program and try again)";
    };
    // U+2068 opens an isolate and U+2069 closes it, so the direction of the letters between them
    // cannot spread to the PID and path that follow.
    const QString isolated = QString(QChar(0x2068)) + "%1" + QChar(0x2069);
    QTest::newRow("a name in printable ASCII, markup among it: as it is")
        << 8005 << heldBy("<b>x</b><!--") << heldText("<b>x</b><!--");
    QTest::newRow("a name that reverses the rest: isolated, its override shown")
        << 8005 << heldBy("\u202Eminicom") << heldText(isolated.arg("<RLO>minicom"));
    // Left as it is, the U+2069 would close the isolate early, and the override after it would
    // then act on the rest of the sentence.
    QTest::newRow("a name that ends an isolate of its own")
        << 8005 << heldBy("\u2069\u202Ex") << heldText(isolated.arg("<PDI><RLO>x"));
    QTest::newRow("a name with controls and a break")
        << 8005 << heldBy("a\nb\x1b[2J\u2029c") << heldText(isolated.arg("a<LF>b<ESC>[2J<PSEP>c"));
    QTest::newRow("a name in Hebrew: isolated, as it is")
        << 8005 << heldBy("\u05D0\u05D1")
        << heldText(isolated.arg(QString::fromUtf8("\u05D0\u05D1")));
    // FF occurs nowhere in UTF-8, and C3 needs a byte after it that is not there. Each is shown by
    // its own value.
    QTest::newRow("a name that is no UTF-8: its bytes")
        << 8005 << heldBy("mini\xff\xc3") << heldText(isolated.arg("mini<byte FF><byte C3>"));
    QTest::newRow("a name with a character that shows nothing")
        << 8005 << heldBy("min\u034Fi") << heldText(isolated.arg("min<U+034F>i"));
    QTest::newRow("a code without words")
        << 8020 << FailureFacts::systemReason("", 1167) << "Error reading comm device (error 1167)";
    QTest::newRow("the number alone")
        << 8018 << FailureFacts() << "Operation valid only when the port is open";
}

void TestFailureText::words() {
    QFETCH(int, number);
    QFETCH(FailureFacts, facts);
    QFETCH(QString, description);
    QCOMPARE(failureDescription(number, facts), description);
}

// Needs no display: this main creates a core application without a GUI.
QTEST_GUILESS_MAIN(TestFailureText)
#include "test_failure_text.moc"
