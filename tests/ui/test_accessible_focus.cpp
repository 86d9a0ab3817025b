// What a screen reader hears when the focus moves between text boxes: the box that gains it, with
// its selection, once; nothing of the box that loses it.

#include "accessible_widgets.h"
#include "screen_reader_stand_in.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

using namespace plclink;

namespace {

// The events a screen reader is told while this lives: their kinds and the widgets they are of.
class Told {
public:
    using Event = std::pair<QAccessible::Event, QObject*>;

    Told() { s_events.clear(); }
    const QList<Event>& events() const { return s_events; }
    QList<Event> of(QAccessible::Event type) const {
        QList<Event> found;
        for (const Event& e : s_events)
            if (e.first == type)
                found.append(e);
        return found;
    }

    // In place before the program's own handler, which passes every event on to it.
    static void record(QAccessibleEvent* event) {
        s_events.append({event->type(), event->object()});
    }

private:
    static inline QList<Event> s_events;
};

} // namespace

class TestAccessibleFocus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QAccessible::installUpdateHandler(&Told::record);
        accessible::install();
        test::turnAccessibilityOn();
        window.setLayout(new QHBoxLayout);
        for (QLineEdit* box : {first, second}) {
            box->setText("1111");
            window.layout()->addWidget(box);
        }
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        first->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
    }

    // Tab selects the box's text, and the focus event tells it; the box left keeps no selection.
    void tabTellsTheBoxAndItsSelectionOnce_data() {
        QTest::addColumn<Qt::FocusReason>("reason");
        QTest::newRow("Tab") << Qt::TabFocusReason;
        QTest::newRow("Shift+Tab") << Qt::BacktabFocusReason;
    }
    void tabTellsTheBoxAndItsSelectionOnce() {
        QFETCH(Qt::FocusReason, reason);
        QLineEdit* from = first->hasFocus() ? first : second;
        QLineEdit* to = from == first ? second : first;
        from->selectAll();
        QCoreApplication::processEvents();
        const Told told;
        to->setFocus(reason);
        QCOMPARE(told.of(QAccessible::TextSelectionChanged), QList<Told::Event>());
        QCOMPARE(told.of(QAccessible::TextCaretMoved), QList<Told::Event>());
        QCOMPARE(told.of(QAccessible::Focus), QList<Told::Event>({{QAccessible::Focus, to}}));
        QCOMPARE(to->selectedText(), QString("1111"));
        QVERIFY(!from->hasSelectedText());
    }

    // Once the change has ended, the box's selection and caret are told as they move.
    void theBoxIsHeardAfterTheChange() {
        second->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const Told told;
        QTest::keyClick(second, Qt::Key_Home);
        QVERIFY(!told.of(QAccessible::TextSelectionChanged).isEmpty() ||
                !told.of(QAccessible::TextCaretMoved).isEmpty());
    }

    // A popup takes the focus without a change the toolkit ends; the box is heard once it is back.
    void theBoxIsHeardAfterAPopup() {
        second->setFocus(Qt::TabFocusReason);
        QMenu popup;
        popup.addAction("Cut");
        popup.popup(second->mapToGlobal(QPoint()));
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        popup.close();
        QCoreApplication::processEvents();
        QVERIFY(second->hasFocus());
        const Told told;
        second->setCursorPosition(1);
        QCOMPARE(told.of(QAccessible::TextCaretMoved),
                 QList<Told::Event>({{QAccessible::TextCaretMoved, second}}));
    }

private:
    QWidget window;
    QLineEdit* first = new QLineEdit(&window);
    QLineEdit* second = new QLineEdit(&window);
};

QTEST_MAIN(TestAccessibleFocus)
#include "test_accessible_focus.moc"
