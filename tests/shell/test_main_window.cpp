/*
 * Drives the main window's menu, its read and write child windows and their serial exchanges under
 * Qt Test. Each test builds its own Bench, which joins a simulated controller, the main window and
 * a record of message boxes. A test then triggers menu actions or clicks request buttons, and
 * checks the displays, the bytes the controller got or the windows left on screen. Several tests
 * rely on an exchange running the event loop while it waits, so timers armed beforehand can act in
 * the middle of it.
 */
#include "identity.h"
#include "look.h"
#include "main_window.h"
#include "message_boxes.h"
#include "pace.h"
#include "read_window.h"
#include "std_strings.h"
#include "write_window.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#ifdef PLCLINK_HAVE_PTY
#include "controller.h"
#else
#include "scripted_controller.h"
#endif

using namespace std::chrono_literals;
using Fault = plcsim::Behaviour::Fault;

namespace {

// The windows' exchanges go to the simulated controller: on a pseudo-terminal where the platform
// has them, else to its scripted twin in-process.
struct Bench {
#ifdef PLCLINK_HAVE_PTY
    // Members are built in this order and destroyed in reverse: the device path needs the
    // directory, the main window needs the path, and the window goes before the controller it
    // talks to.
    QTemporaryDir dir;
    plcsim::Controller plc{dir.filePath("ttyPLC").toStdString()};
    MainWindow main{plclink::PortDevices::platform().withPort(1, plc.devicePath())};
#else
    ScriptedController plc;
    MainWindow main{plc.factory()};
#endif
    MessageBoxes boxes;

    Bench() {
        main.show();
    }

    // A closed child window stays in subWindowList(), merely hidden, so the length of that list
    // can't tell how many are open.
    QList<QMdiSubWindow*> onScreen() const {
        QList<QMdiSubWindow*> visible;
        for (auto* w : main.workspace->subWindowList())
            if (w->isVisible())
                visible << w;
        return visible;
    }
};

} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data fills the table of
// rows for the slot of the same name.
class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void comesUpMaximizedWithItsMenu();
    void restoredWorkspaceScrollsToItsWindows();
    void everyWindowShowsTheProgramsIcon();
    void eachWindowOnceWhateverTheMenuSays();
    void closedWindowsComeUpAgainAsNew();
    void bothWindowsAtOnceInEitherOrder_data();
    void bothWindowsAtOnceInEitherOrder();
    void writeWindowWhileTheReadExchangePolls();
    void exitOrCloseWhilePollingEndsTheProgram_data();
    void exitOrCloseWhilePollingEndsTheProgram();
    void contextMenusByKeyboard_data();
    void contextMenusByKeyboard();
};

// At the restored size an operator window is larger than the workspace; scrolling reaches it.
void TestMainWindow::restoredWorkspaceScrollsToItsWindows() {
    Bench b;
    // The window comes up maximized, so that state has to go before the resize sets the size under
    // test.
    b.main.setWindowState(Qt::WindowNoState);
    b.main.resize(plclink::look::twipsSize(4680, 3195));
    b.main.writeAction->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(b.main.workspace->horizontalScrollBar()->isVisible(), scaledMs(5000));
    QVERIFY(b.main.workspace->verticalScrollBar()->isVisible());
    // A maximum above zero means there is a range to scroll through, not just a bar on view.
    QVERIFY(b.main.workspace->horizontalScrollBar()->maximum() > 0);
}

void TestMainWindow::everyWindowShowsTheProgramsIcon() {
    // Runs before the Bench, so the windows are built with the program's identity already set.
    setProgramIdentity();
    QCOMPARE(QGuiApplication::desktopFileName(), QString("plclink"));
    Bench b;
    b.main.readAction->trigger();
    b.main.writeAction->trigger();
    // QIcon has no equality operator; equal cache keys show that two icons share the same
    // contents.
    const qint64 icon = QApplication::windowIcon().cacheKey();
    QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(16, 16)));
    QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(256, 256)));
    QCOMPARE(b.main.windowIcon().cacheKey(), icon);
    for (QMdiSubWindow* frame : b.main.workspace->subWindowList())
        QCOMPARE(frame->windowIcon().cacheKey(), icon);
}

void TestMainWindow::comesUpMaximizedWithItsMenu() {
    Bench b;
    QCOMPARE(b.main.windowTitle(), QString("ORVEX PLC TM7B 통신 예제 PROGRAM"));
    // The state is a set of flags, so the maximized bit is masked out rather than compared whole.
    QVERIFY(b.main.windowState() & Qt::WindowMaximized);
    QCOMPARE(b.main.menuBar()->actions().size(), 1);
    QCOMPARE(b.main.fileMenu->title(), QString("&File"));
    const QStringList captions{"쓰기", "읽기", "종료"};
    const QList<QAction*> items = b.main.fileMenu->actions();
    // A failed QCOMPARE leaves the test, so this also guards the indexing in the loop below.
    QCOMPARE(items.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(items[i]->text(), captions[i]);
        QVERIFY(items[i]->shortcut().isEmpty());
        QVERIFY(items[i]->isEnabled());
        QVERIFY(!items[i]->isCheckable());
    }
    QCOMPARE(items, (QList<QAction*>{b.main.writeAction, b.main.readAction, b.main.exitAction}));
    // The child windows are made on demand: both accessors give null until the menu item is first
    // triggered.
    QVERIFY(b.main.readWindow() == nullptr && b.main.writeWindow() == nullptr);
    QVERIFY(b.onScreen().isEmpty());
}

void TestMainWindow::eachWindowOnceWhateverTheMenuSays() {
    Bench b;
    b.main.readAction->trigger();
    ReadWindow* read = b.main.readWindow();
    QVERIFY(read && read->isVisible());
    // A marker no exchange would produce: it survives the second trigger only if the window is
    // neither rebuilt nor reset.
    read->receiveDisplay->setText("shown before");
    b.main.readAction->trigger();
    QCOMPARE(b.main.readWindow(), read);
    QCOMPARE(read->receiveDisplay->text(), QString("shown before"));
    QCOMPARE(b.main.workspace->activeSubWindow()->widget(), read);

    b.main.writeAction->trigger();
    WriteWindow* write = b.main.writeWindow();
    write->dataBoxes[2]->setText("edit");
    b.main.writeAction->trigger();
    QCOMPARE(b.main.writeWindow(), write);
    QCOMPARE(write->dataBoxes[2]->text(), QString("edit"));
    QCOMPARE(b.main.workspace->subWindowList().size(), 2);
    QCOMPARE(b.main.workspace->activeSubWindow()->widget(), write);

    // Each comes up centred in the workspace, at its form's size.
    QMdiSubWindow* frame = b.main.workspace->activeSubWindow();
    // Integer centres may be off by a pixel on each axis: an offset of (1, 1) sums to 2 and
    // passes, (2, 1) sums to 3 and fails.
    QVERIFY((frame->geometry().center() - b.main.workspace->viewport()->rect().center())
                .manhattanLength() <= 2);
    QCOMPARE(write->size(), write->sizeHint());
    QCOMPARE(frame->windowTitle(), QString("변수 쓰기"));
}

// The counterpart of the test above: triggering an open window keeps its contents, while
// triggering a closed one brings back the same object with its contents reset.
void TestMainWindow::closedWindowsComeUpAgainAsNew() {
    Bench b;
    b.main.writeAction->trigger();
    b.main.readAction->trigger();
    WriteWindow* write = b.main.writeWindow();
    ReadWindow* read = b.main.readWindow();
    write->dataBoxes[0]->setText("typed");
    read->receiveDisplay->setText("shown");

    write->quitButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(b.onScreen().size(), 1, scaledMs(5000));
    QVERIFY(!write->isVisible());
    // The parent of the read window is its QMdiSubWindow frame, so this closes the frame, not the
    // form inside it.
    read->parentWidget()->close(); // the caption bar's close button
    QTRY_VERIFY_WITH_TIMEOUT(b.onScreen().isEmpty(), scaledMs(5000));

    b.main.writeAction->trigger();
    b.main.readAction->trigger();
    QCOMPARE(b.main.writeWindow(), write);
    QCOMPARE(b.main.readWindow(), read);
    QCOMPARE(b.onScreen().size(), 2);
    QCOMPARE(write->dataBoxes[0]->text(), QString("1111"));
    QCOMPARE(read->receiveDisplay->text(), QString());
}

void TestMainWindow::bothWindowsAtOnceInEitherOrder_data() {
    QTest::addColumn<bool>("readFirst");
    QTest::newRow("read, then write") << true;
    QTest::newRow("write, then read") << false;
}

void TestMainWindow::bothWindowsAtOnceInEitherOrder() {
    QFETCH(bool, readFirst);
    Bench b;
    (readFirst ? b.main.readAction : b.main.writeAction)->trigger();
    (readFirst ? b.main.writeAction : b.main.readAction)->trigger();
    QCOMPARE(b.onScreen().size(), 2);
    // click() returns only when the exchange is over, which is why the displays can be compared
    // below without waiting.
    b.main.readWindow()->requestButtons[3]->click();
    b.main.writeWindow()->requestButtons[0]->click();
    // An octal escape takes at most three digits, so "\00600R" is the byte 6 (ACK) followed by the
    // characters 0, 0 and R.
    QCOMPARE(b.main.readWindow()->receiveDisplay->text(), QString("\00600R0602040000040000\003"));
    QCOMPARE(b.main.writeWindow()->receiveDisplay->bytes(), std::string("\00600WSS\003"));
    QVERIFY(b.boxes.shown.empty());
}

void TestMainWindow::writeWindowWhileTheReadExchangePolls() {
    Bench b;
    b.plc.setBehaviour(plcsim::faulty(Fault::trickle, 0, 20ms));
    b.main.readAction->trigger();
    bool writeShown = false;
    // Armed before the click, because the click holds this function until the slowed exchange
    // ends.
    QTimer::singleShot(100ms, [&] {
        b.main.writeAction->trigger();
        writeShown = b.main.writeWindow()->isVisible();
    });
    b.main.readWindow()->requestButtons[3]->click();
    // No events are processed between the click's return and this check, so the flag can only be
    // true if the timer fired inside the exchange.
    QVERIFY(writeShown);
    QCOMPARE(b.main.readWindow()->receiveDisplay->text(), QString("\00600R0602040000040000\003"));
    QVERIFY(b.boxes.shown.empty());
}

void TestMainWindow::exitOrCloseWhilePollingEndsTheProgram_data() {
    QTest::addColumn<bool>("throughMenu");
    QTest::newRow("종료") << true;
    QTest::newRow("the main window's close button") << false;
}

// The exchange runs inside the main loop, as it does for an operator; ending the program must end
// the loop that polls, or exec() would never return.
void TestMainWindow::exitOrCloseWhilePollingEndsTheProgram() {
    QFETCH(bool, throughMenu);
    Bench b;
    // With no answer coming, the exchange is still waiting when the exit comes at 300 ms.
    b.plc.setBehaviour(plcsim::faulty(Fault::silent));
    b.main.readAction->trigger();
    b.main.writeAction->trigger();
    QElapsedTimer sinceExit;
    // Fires once exec() is running, so the polling nests inside the main loop; the next timer then
    // fires from within that polling.
    QTimer::singleShot(0, [&] { b.main.readWindow()->requestButtons[0]->click(); });
    QTimer::singleShot(300ms, [&] {
        sinceExit.start();
        if (throughMenu)
            b.main.exitAction->trigger();
        else
            b.main.close();
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // A poll loop that outlives the main loop would keep exec() from ever returning.
    QObject::connect(&watchdog, &QTimer::timeout, [] { qFatal("the program did not end"); });
    // While exec() is stuck no check below can run, so aborting is the only way to report it.
    watchdog.start(scaled(20s));
    QCoreApplication::exec();
    QVERIFY2(sinceExit.elapsed() < scaledMs(2000), QByteArray::number(sinceExit.elapsed()) + " ms");
    // The message may be evaluated even when the check passes, hence the test for empty before
    // shown[0] is touched.
    QVERIFY2(b.boxes.shown.empty(),
             qPrintable(b.boxes.shown.empty() ? QString() : b.boxes.shown[0].text));
    QVERIFY(!b.main.isVisible());
    QVERIFY(!b.main.readWindow()->serialControl.portOpen());
    // Exactly one request went out: ending the program neither cut it short nor led to another.
    QCOMPARE(b.plc.received(), std::string("\00500RSS0108%QW0.3.0\004"));
}

void TestMainWindow::contextMenusByKeyboard_data() {
    QTest::addColumn<bool>("readWindow");
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("shiftF10");
    // Two keys by two controls give four rows; the control's name is the object name that
    // findChild() looks up.
    for (const bool shiftF10 : {false, true}) {
        const char* key = shiftF10 ? "Shift+F10" : "the Menu key";
        QTest::addRow("%s in a data box", key) << false << "Text(0)" << shiftF10;
        QTest::addRow("%s in the display", key) << true << "TextRcvData" << shiftF10;
    }
}

// As in the edit controls of Windows and GTK: the Menu key and Shift+F10 open the control's
// menu at its first item that can be chosen, which a screen reader then tells. (That the control
// is told again once the menu has closed is Orca's test: the offscreen platform takes the focus
// away with the popup, as X does not.)
void TestMainWindow::contextMenusByKeyboard() {
    QFETCH(bool, readWindow);
    QFETCH(QString, control);
    QFETCH(bool, shiftF10);
    Bench b;
    (readWindow ? b.main.readAction : b.main.writeAction)->trigger();
    QWidget* window = readWindow ? static_cast<QWidget*>(b.main.readWindow())
                                 : static_cast<QWidget*>(b.main.writeWindow());
    QWidget* target = window->findChild<QWidget*>(control);
    QVERIFY(target);
    // An answer in the display, which can then be selected.
    if (readWindow)
        b.main.readWindow()->requestButtons[0]->click();
    b.main.activateWindow();
    // A widget gets the focus only in an active window, so activation is awaited before
    // setFocus().
    QVERIFY(QTest::qWaitForWindowActive(&b.main));
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QString firstItem, activeItem;
    bool opened = false;
    // Armed before the key is sent, so it works even if opening the menu blocks the sender until
    // the menu closes. With no menu up, opened stays false and the wait below fails.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        opened = true;
        // The empty string doubles as "not found yet": of a disabled item, a separator and two
        // enabled items, the third entry is taken.
        for (QAction* action : menu->actions())
            if (firstItem.isEmpty() && action->isEnabled() && !action->isSeparator())
                firstItem = action->text();
        if (menu->activeAction())
            activeItem = menu->activeAction()->text();
        // Both texts are copied by now, so nothing needs the menu after Escape closes it.
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    if (shiftF10) {
        QTest::keyClick(target, Qt::Key_F10, Qt::ShiftModifier);
    } else {
        // As the platform turns the Menu key into the control's menu.
        const QPoint at(2, 2);
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &menuKey);
    }
    QTRY_VERIFY_WITH_TIMEOUT(opened && !QApplication::activePopupWidget(), scaledMs(5000));
    // Without this, a menu with nothing to choose and nothing active would pass as two equal empty
    // strings.
    QVERIFY(!firstItem.isEmpty());
    QCOMPARE(activeItem, firstItem);
}

// Supplies main() with a QApplication; the moc output is included below because the Q_OBJECT class
// is declared in a source file, not a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
