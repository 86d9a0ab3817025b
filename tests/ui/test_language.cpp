// The windows in the operator's language, run once under ko_KR.UTF-8 and once under C.UTF-8
// (PLCLINK_TEST_LANGUAGE says which): every error box's words, the box's button, the display's
// menu and the data boxes' names in Korean under the one, in English as ever under the other; the
// texts the forms quote, the numbers' own descriptions, paths, groups and commands the same in
// both.

#include "language.h"
#include "message_boxes.h"
#include "read_window.h"
#include "write_window.h"

#include <QContextMenuEvent>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <clocale>

using namespace plclink;
using Cause = FailureFacts::Cause;

// Real windows are driven over a fake serial port, and what they show is compared with the text
// for the language of the run. initTestCase installs the language and checks that the locale
// agrees with the environment variable before a window is built. For the error boxes, a table
// row's number and facts go into Port, which throws them when the read window opens it;
// clickAndRead catches the resulting box, and errorBoxes compares its title, text and button. The
// remaining tests look at the time-out box, the display's menu and the names of the data boxes in
// the same two languages.
Q_DECLARE_METATYPE(plclink::FailureFacts)

namespace {

// Any value other than "ko", an unset variable included, means the English run.
bool underKorean() {
    return qgetenv("PLCLINK_TEST_LANGUAGE") == "ko";
}

// A port that fails to open as the row says, or, given no failure, opens and never answers, on a
// clock that runs so fast that the exchange times out at once.
class Port final : public SerialLine {
public:
    // Number 0 stands for no failure; with it the facts are not used.
    Port(std::int32_t number, FailureFacts facts)
        : m_number(number)
        , m_facts(std::move(facts)) {}

    void setCommPort(std::int16_t port) override { m_port = port; }
    std::int16_t commPort() const override { return m_port; }
    void setSettings(const std::string&) override {}
    void setInputLen(std::int16_t) override {}
    // The throw comes before m_open is set, so a port that failed to open still reports itself
    // closed. Closing does not throw, whatever the number.
    void setPortOpen(bool open) override {
        if (open && m_number != 0)
            throw CommError(m_number, m_facts);
        m_open = open;
    }
    bool portOpen() const override { return m_open; }
    void setOutput(const std::string&) override {}
    std::string input() override { return {}; }
    // Together with the empty input() this keeps an exchange waiting until its time is up.
    bool inputReady() const override { return false; }
    // Each call moves the time on by a second, so a limit of some seconds is passed after as many
    // calls, without real waiting. Code that compares two readings sees them differ even when
    // nothing happened in between.
    std::chrono::steady_clock::time_point now() const override {
        return m_now += std::chrono::seconds(1);
    }

private:
    std::int32_t m_number;
    FailureFacts m_facts;
    std::int16_t m_port = 1;
    bool m_open = false;
    // Mutable because now() is const but has to advance it.
    mutable std::chrono::steady_clock::time_point m_now{};
};

// Leave out `system` where the failure comes with no reason from the system, as in the console,
// lock file, stop bits and hang-up rows. The sentence then goes straight from the device to the
// program's own words.
FailureFacts facts(Cause cause, std::string device, SystemError system = {}) {
    FailureFacts f;
    f.cause = cause;
    f.device = std::move(device);
    f.system = std::move(system);
    return f;
}

#ifndef Q_OS_WIN
// Compiled just where the permission rows are, since nothing else here calls it. The type bits for
// a character device are added to `mode`, so callers pass plain permissions such as 0660.
FailureFacts denied(std::uint32_t mode, std::uint32_t ownerId, const std::string& owner,
                    std::uint32_t groupId, const std::string& group) {
    FailureFacts f = facts(Cause::accessDenied, "/dev/ttyUSB0", {13, "Permission denied"});
    f.access = DeviceAccess{0020000 | mode, ownerId, groupId, owner, group, "ttyUSB0"};
    return f;
}
#endif

// The refused device is itself the console. Pass it in `ports` too, as a system would list it: the
// rows then show that it is left out when the other ports are named.
FailureFacts console(std::vector<std::string> ports) {
    FailureFacts f = facts(Cause::console, "/dev/ttyS0");
    f.ports = std::move(ports);
    f.consoles = {"/dev/ttyS0"};
    return f;
}

// The holder's fields are PID, program name, lock file path and whether this program is the
// holder. A PID of 0 means that the lock file names no process.
FailureFacts locked(LockHolder holder) {
    FailureFacts f = facts(Cause::lockFile, "/dev/ttyS0");
    f.holder = std::move(holder);
    return f;
}

// The box that one click of the read window's first button brings up, and its button.
struct Box {
    // Stays empty unless exactly one box came up.
    ShownMessage message;
    QString button;
};

// Returns once the click has been handled and its box is gone, so the button's text must be taken
// while the box is still open.
Box clickAndRead(std::int32_t number, const FailureFacts& f) {
    // Captured by value, so every port that the window asks for gets its own copy of the number
    // and facts.
    ReadWindow window([=] { return std::make_unique<Port>(number, f); });
    window.show();
    // Must exist before the click, or nothing would be there to record the box and the callback
    // below could not be set.
    MessageBoxes boxes;
    Box box;
    boxes.whileShown = [&](QMessageBox* shown) { box.button = shown->buttons().value(0)->text(); };
    window.requestButtons[0]->click();
    // With no box, or with more than one, the message stays empty and the caller's comparison of
    // the title fails, instead of passing on the first of several.
    if (boxes.shown.size() == 1)
        box.message = boxes.shown[0];
    return box;
}

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this slot before the others and skips them all if it fails, so a wrong locale
    // shows up as one clear failure rather than as many wrong texts.
    void initTestCase();
    void errorBoxes_data();
    void errorBoxes();
    void timeOutBoxIsTheForms();
    void displaysMenu();
    void dataBoxesNames();
};

void TestLanguage::initTestCase() {
    // Comes before any window is built, so that the windows' texts are made with the language in
    // place.
    language::install();
#ifdef Q_OS_WIN
    // Wine takes the user's language from the locale that it runs in.
    QCOMPARE(QLocale::system().language() == QLocale::Korean, underKorean());
#else
    // The system's locale is there, not merely named: the toolkit set it from the environment.
    const QByteArray messages = std::setlocale(LC_MESSAGES, nullptr);
    // Both the toolkit's view and the C library's are checked. setlocale with a null pointer just
    // asks for the current setting, and the QByteArray copies the answer, which a later call may
    // overwrite.
    if (underKorean()) {
        QCOMPARE(QLocale::system().language(), QLocale::Korean);
        QCOMPARE(messages, QByteArray("ko_KR.UTF-8"));
    } else {
        // The toolkit reports the C locale as a language of its own, not as English.
        QCOMPARE(QLocale::system().language(), QLocale::C);
        QCOMPARE(messages, QByteArray("C.UTF-8"));
    }
#endif
}

// Both languages stand in each row, so one table serves both runs and a changed sentence is edited
// in one place.
void TestLanguage::errorBoxes_data() {
    QTest::addColumn<int>("number");
    QTest::addColumn<FailureFacts>("facts");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("korean");

    // Values must be streamed in the order in which the columns were added: number, facts,
    // English, Korean.
    const auto row = [](const char* name, int number, const FailureFacts& f, const QString& en,
                        const QString& ko) { QTest::newRow(name) << number << f << en << ko; };
    // Ends in a bracket and a full stop: the bracket closes the one in deniedPrefix, and the full
    // stop belongs to the form's sentence "COM1 is ... .".
    const QString udevEn = "; an administrator can let the group dialout read and write it with a "
                           "udev rule such as KERNEL==\"ttyUSB0\", GROUP=\"dialout\", "
                           "MODE=\"0660\" in /etc/udev/rules.d/, and the user must then be a "
                           "member of dialout).";
    const QString udevKo = "; 관리자가 /etc/udev/rules.d/에 KERNEL==\"ttyUSB0\", "
                           "GROUP=\"dialout\", MODE=\"0660\" 같은 udev 규칙을 두면 그룹 dialout이 "
                           "읽고 쓸 수 있으며, 그 뒤 사용자가 dialout의 구성원이어야 합니다).";
    // Shared by both languages, because the form's frame, the number's description and the
    // system's reason are not translated.
    const QString deniedPrefix = "COM1 is Device unavailable (/dev/ttyUSB0: Permission denied; ";
#ifndef Q_OS_WIN
    row("a group that may: join it", 68, denied(0660, 0, "root", 20, "dialout"),
        deniedPrefix + "the user must be a member of the group dialout, which owns the device, "
                       "and log in again).",
        deniedPrefix + "사용자가 이 장치를 소유한 그룹 dialout의 구성원이 된 뒤 다시 로그인해야 "
                       "합니다).");
    // Mode 0600 gives the group nothing, so the owner and root are the ones named, and joining a
    // group would not help.
    row("a user of its own", 68, denied(0600, 1000, "plc", 1000, "plc"),
        deniedPrefix +
            "the device is crw------- plc:plc, so only the user plc and root may read "
            "and write it" +
            udevEn,
        deniedPrefix +
            "장치 권한 crw------- plc:plc에 따라 사용자 plc 및 root만 읽고 쓸 수 "
            "있습니다" +
            udevKo);
    // Group 0 may read and write, yet the advice is the udev rule and not membership of root.
    row("the group root may", 68, denied(0660, 0, "root", 0, "root"),
        deniedPrefix +
            "the device is crw-rw---- root:root, so only root and the group root may "
            "read and write it" +
            udevEn,
        deniedPrefix +
            "장치 권한 crw-rw---- root:root에 따라 root 및 그룹 root만 읽고 쓸 수 "
            "있습니다" +
            udevKo);
    // The device asked for is not in the list of ports. Of the two that are, the console is marked
    // as such and the other one, /dev/ttyUSB0, is put into the suggested cmake command.
    FailureFacts missing =
        facts(Cause::noSuchDevice, "/dev/ttyS4", {2, "No such file or directory"});
    missing.ports = {"/dev/ttyS0", "/dev/ttyUSB0"};
    missing.consoles = {"/dev/ttyS0"};
    row("no such device", 68, missing,
        "COM1 is Device unavailable (/dev/ttyS4: No such file or directory; this system's serial "
        "ports are /dev/ttyS0 (the system console), /dev/ttyUSB0; plug in a USB adapter, or pin "
        "a device when building: cmake -DPLCLINK_PORT1_DEVICE=/dev/ttyUSB0).",
        "COM1 is Device unavailable (/dev/ttyS4: No such file or directory; 이 시스템의 시리얼 "
        "포트: /dev/ttyS0 (시스템 콘솔), /dev/ttyUSB0; USB 어댑터를 연결하거나, 빌드할 때 장치를 "
        "지정하십시오: cmake -DPLCLINK_PORT1_DEVICE=/dev/ttyUSB0).");
    // With no ports to suggest, the command shows the placeholder DEVICE and the list becomes a
    // sentence that there is none.
    row("no UART, no other port", 68,
        facts(Cause::noHardware, "/dev/ttyS1", {5, "Input/output error"}),
        "COM1 is Device unavailable (/dev/ttyS1: Input/output error; no UART stands behind this "
        "device; this system has no serial port; plug in a USB adapter, or pin a device when "
        "building: cmake -DPLCLINK_PORT1_DEVICE=DEVICE).",
        "COM1 is Device unavailable (/dev/ttyS1: Input/output error; 이 장치에 연결된 UART가 "
        "없습니다; 이 시스템에는 시리얼 포트가 없습니다; USB 어댑터를 연결하거나, 빌드할 때 "
        "장치를 지정하십시오: cmake -DPLCLINK_PORT1_DEVICE=DEVICE).");
    // The system's reason is given here but must not appear in the text: the cause already says
    // that the port is in use. The Windows row for the same cause does quote its reason.
    row("in use", 8005, facts(Cause::inUse, "/dev/ttyS0", {16, "Device or resource busy"}),
        "COM1 is Port already open (/dev/ttyS0: held by another control or program).",
        "COM1 is Port already open (/dev/ttyS0: 다른 컨트롤이나 프로그램이 사용 중입니다).");
#else
    // Windows ends its reasons with a full stop, which is kept, hence the ".;" in the expected
    // text.
    FailureFacts missing =
        facts(Cause::noSuchDevice, "COM1", {2, "The system cannot find the file specified."});
    missing.ports = {"COM3", "COM4"};
    row("no such port", 68, missing,
        "COM1 is Device unavailable (COM1: The system cannot find the file specified.; Windows' "
        "serial ports are COM3, COM4; plug in the serial adapter, then see its number in Device "
        "Manager › Ports (COM & LPT)).",
        "COM1 is Device unavailable (COM1: The system cannot find the file specified.; "
        "Windows의 시리얼 포트: COM3, COM4; 시리얼 어댑터를 연결한 뒤 장치 관리자 › "
        "포트(COM & LPT)에서 그 번호를 확인하십시오).");
    row("no port at all", 68,
        facts(Cause::noSuchDevice, "COM1", {2, "The system cannot find the file specified."}),
        "COM1 is Device unavailable (COM1: The system cannot find the file specified.; Windows "
        "has no serial port; plug in the serial adapter, then see its number in Device Manager › "
        "Ports (COM & LPT)).",
        "COM1 is Device unavailable (COM1: The system cannot find the file specified.; "
        "Windows에 시리얼 포트가 없습니다; 시리얼 어댑터를 연결한 뒤 장치 관리자 › "
        "포트(COM & LPT)에서 그 번호를 확인하십시오).");
    // Windows reports a port that is in use as a refused access, so the text explains this and
    // also says what to check if no program has the port open.
    row("in use", 8005, facts(Cause::inUse, "COM1", {5, "Access is denied."}),
        "COM1 is Port already open (COM1: Access is denied.; Windows refuses COM1 while another "
        "program has it open (a terminal program, another copy of plclink, this program's other "
        "window): close the port there and try again; if none has, see whether Device Manager › "
        "Ports (COM & LPT) shows COM1 working).",
        "COM1 is Port already open (COM1: Access is denied.; 다른 프로그램(터미널 프로그램, 또 "
        "하나의 plclink, 이 프로그램의 다른 창)이 COM1 포트를 열고 있으면 Windows는 이 포트를 "
        "열어 주지 않습니다: 그 프로그램에서 포트를 닫고 다시 시도하십시오; 연 프로그램이 "
        "없으면 장치 관리자 › 포트(COM & LPT)에서 COM1 포트가 정상 작동하는지 "
        "확인하십시오).");
#endif
    // The console is left out of the "other" ports, so of the two passed in just /dev/ttyUSB0 is
    // listed and suggested.
    row("the console, another port", 68, console({"/dev/ttyS0", "/dev/ttyUSB0"}),
        "COM1 is Device unavailable (/dev/ttyS0: this is the system console, which is never a "
        "port unless pinned; this system's other serial ports are /dev/ttyUSB0; plug in a USB "
        "adapter, or pin a device when building: cmake -DPLCLINK_PORT1_DEVICE=/dev/ttyUSB0).",
        "COM1 is Device unavailable (/dev/ttyS0: 이 장치는 시스템 콘솔이며, 빌드할 때 지정하지 "
        "않으면 포트로 쓰지 않습니다; 이 시스템의 다른 시리얼 포트: /dev/ttyUSB0; USB 어댑터를 "
        "연결하거나, 빌드할 때 장치를 지정하십시오: cmake -DPLCLINK_PORT1_DEVICE=/dev/ttyUSB0).");
    // The list of ports is not empty, but the console is all it holds, so the text must say that
    // there is no other port and fall back to DEVICE.
    row("the console alone", 68, console({"/dev/ttyS0"}),
        "COM1 is Device unavailable (/dev/ttyS0: this is the system console, which is never a "
        "port unless pinned; this system has no other serial port; plug in a USB adapter, or pin "
        "a device when building: cmake -DPLCLINK_PORT1_DEVICE=DEVICE).",
        "COM1 is Device unavailable (/dev/ttyS0: 이 장치는 시스템 콘솔이며, 빌드할 때 지정하지 "
        "않으면 포트로 쓰지 않습니다; 이 시스템에는 다른 시리얼 포트가 없습니다; USB 어댑터를 "
        "연결하거나, 빌드할 때 장치를 지정하십시오: cmake -DPLCLINK_PORT1_DEVICE=DEVICE).");
    // Korean attaches the bracket and the particle directly to the name, so the missing space
    // before "(PID" is intended.
    row("a lock holder by name", 8005, locked({4321, "minicom", "/run/lock/LCK..ttyS0", false}),
        "COM1 is Port already open (/dev/ttyS0: held by minicom (PID 4321), whose lock file is "
        "/run/lock/LCK..ttyS0; close the port in that program and try again).",
        "COM1 is Port already open (/dev/ttyS0: minicom(PID 4321)에서 사용 중이며 잠금 파일은 "
        "/run/lock/LCK..ttyS0입니다; 그 프로그램에서 포트를 닫고 다시 시도하십시오).");
    row("a lock holder the system does not name", 8005,
        locked({4321, "", "/run/lock/LCK..ttyS0", false}),
        "COM1 is Port already open (/dev/ttyS0: held by a process (PID 4321), whose lock file is "
        "/run/lock/LCK..ttyS0; close the port in that program and try again).",
        "COM1 is Port already open (/dev/ttyS0: 알 수 없는 프로세스(PID 4321)에서 사용 중이며 "
        "잠금 파일은 /run/lock/LCK..ttyS0입니다; 그 프로그램에서 포트를 닫고 다시 "
        "시도하십시오).");
    // Another process's name is its own to choose: places of the sentence in it stay as they are.
    row("a lock holder named like places", 8005,
        locked({4321, "%2 %3", "/run/lock/LCK..ttyS0", false}),
        "COM1 is Port already open (/dev/ttyS0: held by %2 %3 (PID 4321), whose lock file is "
        "/run/lock/LCK..ttyS0; close the port in that program and try again).",
        "COM1 is Port already open (/dev/ttyS0: %2 %3(PID 4321)에서 사용 중이며 잠금 파일은 "
        "/run/lock/LCK..ttyS0입니다; 그 프로그램에서 포트를 닫고 다시 시도하십시오).");
    // PID 0 changes the advice: there is no program to close, so it speaks of removing the file.
    row("a lock file that names no process", 8005, locked({0, "", "/run/lock/LCK..ttyS0", false}),
        "COM1 is Port already open (/dev/ttyS0: locked by /run/lock/LCK..ttyS0, which names no "
        "process; if no program uses the port, an administrator can remove that file).",
        "COM1 is Port already open (/dev/ttyS0: 잠금 파일 /run/lock/LCK..ttyS0에 의해 잠겨 "
        "있으나 그 파일에 프로세스가 적혀 있지 않습니다; 포트를 쓰는 프로그램이 없으면 관리자가 "
        "그 파일을 삭제할 수 있습니다).");
    // The last field, true, outweighs the rest: the name, the PID and the lock file's path are
    // given but do not appear in the text.
    row("held by this program", 8005, locked({1, "plclink", "/run/lock/LCK..ttyS0", true}),
        "COM1 is Port already open (/dev/ttyS0: held by another control of this program).",
        "COM1 is Port already open (/dev/ttyS0: 이 프로그램의 다른 컨트롤이 사용 중입니다).");
    row("1.5 stop bits", 8015, facts(Cause::stopBits, "/dev/ttyS0"),
        "COM1 is Could not set comm state (/dev/ttyS0: 1.5 stop bits are not supported on this "
        "system).",
        "COM1 is Could not set comm state (/dev/ttyS0: 이 시스템은 1.5 정지 비트를 지원하지 "
        "않습니다).");
    row("hung up", 8020, facts(Cause::hungUp, "/dev/ttyUSB0"),
        "COM1 is Error reading comm device (/dev/ttyUSB0: the line was hung up).",
        "COM1 is Error reading comm device (/dev/ttyUSB0: 회선이 끊어졌습니다).");
    // No device and no wording from the system, so the bracket holds just the code. The word
    // before the code is the program's own and is therefore translated.
    row("a code without words", 8020, FailureFacts::systemReason("", 1167),
        "COM1 is Error reading comm device (error 1167).",
        "COM1 is Error reading comm device (오류 1167).");
    // Both columns are equal on purpose: without facts nothing in the sentence is the program's
    // own to translate.
    row("the number alone", 8018, FailureFacts(),
        "COM1 is Operation valid only when the port is open.",
        "COM1 is Operation valid only when the port is open.");
}

// Runs once per row. The fetched `facts` hides the helper function of that name in here.
void TestLanguage::errorBoxes() {
    QFETCH(int, number);
    QFETCH(FailureFacts, facts);
    QFETCH(QString, english);
    QFETCH(QString, korean);
    const Box box = clickAndRead(number, facts);
    // The title is the form's own Korean word and does not depend on the language of the run.
    QCOMPARE(box.message.title, QString("에러"));
    QCOMPARE(box.message.text, underKorean() ? korean : english);
    QCOMPARE(box.button, underKorean() ? QString("확인") : QString("OK"));
    if (!underKorean())
        return;
    // No sentence of the program's own is left in English: what stays is the number's own
    // description in the form's frame, the system's reason, and names, paths and commands.
    QString ours = box.message.text;
    // The parts that may stay in English are cut out first. Otherwise a description such as
    // "Operation valid only when the port is open" would match the pattern below and fail a
    // correct text.
    ours.remove("COM1 is " + QString::fromStdString(commerr::describe(number)));
    ours.remove(QString::fromStdString(facts.system.reason));
    // Matches three or more words in a row with single spaces between them, the first of at least
    // two letters. "this system has" would be caught, while "COM & LPT", "PID 4321" and "cmake
    // -DPLCLINK" are let through, as their signs and digits break the run.
    const QRegularExpression englishWords("[A-Za-z]{2,}( [A-Za-z]+){2,}");
    QVERIFY2(!englishWords.match(ours).hasMatch(), qPrintable(ours));
}

// The form's own words, which no language changes.
void TestLanguage::timeOutBoxIsTheForms() {
    // Number 0 lets the port open; the silence after that and the fast clock bring up the
    // time-out.
    const Box box = clickAndRead(0, {});
    QCOMPARE(box.message, (ShownMessage{"에러", "Time Out Error"}));
    QCOMPARE(box.button, underKorean() ? QString("확인") : QString("OK"));
}

// The read display's menu, in the words of the toolkit's own line edits.
void TestLanguage::displaysMenu() {
    ReadWindow window([] { return std::make_unique<Port>(0, FailureFacts()); });
    window.show();
    QStringList entries;
    // Queued before the event is sent, because `entries` is read as soon as sendEvent returns. The
    // timer must therefore fire during that call, while the menu runs an event loop of its own.
    QTimer::singleShot(0, [&] {
        // If no menu is open, the list stays empty and the comparison at the end fails.
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    entries << action->text();
            // Ends the menu's loop; without it sendEvent would not return and the test would hang.
            menu->close();
        }
    });
    // The event needs the same point twice, in the display's own coordinates and in those of the
    // screen, where the menu opens.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(10, 10),
                            window.receiveDisplay->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(window.receiveDisplay, &event);
    // The ampersands mark the access keys and are part of an action's text. Korean puts the key's
    // Latin letter in brackets after the word.
    const QStringList expected =
        underKorean()
            ? QStringList{"실행 취소(&U)", "다시 실행(&R)", "잘라내기(&T)", "복사(&C)",
                          "붙여넣기(&P)",  "삭제",          "모두 선택"}
            : QStringList{"&Undo", "&Redo", "Cu&t", "&Copy", "&Paste", "Delete", "Select All"};
    QCOMPARE(entries, expected);
}

// The window is not shown, so the names have to be in place once it is built.
void TestLanguage::dataBoxesNames() {
    WriteWindow window([] { return std::make_unique<Port>(0, FailureFacts()); });
    // Looks the box up by its object name, which keeps the form's "Text(3)" in both languages; the
    // accessible name is what gets translated.
    auto* box = window.findChild<QLineEdit*>("Text(3)");
    QVERIFY(box);
    QCOMPARE(box->accessibleName(),
             underKorean() ? QString("쓰기 데이터 3") : QString("Write Data 3"));
    // The frame's caption is the form's.
    QCOMPARE(window.dataGroup->title(), QString("Write Data"));
}

// The windows need a full QApplication, which this macro creates before initTestCase runs.
QTEST_MAIN(TestLanguage)
#include "test_language.moc"
