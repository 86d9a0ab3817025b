// What a screen reader asks of the displays and the data boxes, and what it hears: the text as the
// operator sees it, every unit at every offset answered at once, for the largest answer too.

#include "accessible_widgets.h"
#include "answer_notice.h"
#include "decoding.h"
#include "display_label.h"
#include "display_line.h"
#include "look.h"
#include "pace.h"
#include "screen_reader_stand_in.h"
#include "spoken_text.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace plclink;
using Side = SpokenText::Side;

namespace {

// The text changes a screen reader is told while this lives: where each was, what went, what came.
class ToldUpdates {
public:
    using Update = std::tuple<int, QString, QString>;

    ToldUpdates() {
        s_updates.clear();
        m_before = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            if (event->type() != QAccessible::TextUpdated)
                return;
            const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            s_updates.append(
                {update->changePosition(), update->textRemoved(), update->textInserted()});
        });
    }
    ~ToldUpdates() { QAccessible::installUpdateHandler(m_before); }
    ToldUpdates(const ToldUpdates&) = delete;
    ToldUpdates& operator=(const ToldUpdates&) = delete;

    const QList<Update>& updates() const { return s_updates; }

private:
    static inline QList<Update> s_updates;
    QAccessible::UpdateHandler m_before;
};

// Ends the test with a message if what it guards has not returned in time: a query that never
// returns fails the test instead of hanging it.
class Watchdog {
public:
    // The calling thread may be stuck inside the query, so a second thread does the waiting and
    // aborts the whole program. The predicate makes the wait end at once if m_over was set before
    // it began, and keeps a spurious wake-up from ending it early. `what` is kept as a pointer, so
    // it must live as long as the watchdog.
    explicit Watchdog(const char* what, int seconds = 60)
        : m_thread([this, what, seconds] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_over; })) {
                std::fprintf(stderr, "FAIL: %s did not return within %d s\n", what, seconds);
                std::abort();
            }
        }) {}
    // Runs also when a failed check returns early from the test. The flag is set under the lock so
    // that the waiting thread cannot miss it, and the join is needed because destroying a thread
    // that is still joinable ends the program.
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    // Declared last, so that the mutex, the condition and the flag exist before the thread that
    // uses them starts.
    std::thread m_thread;
};

const QAccessible::TextBoundaryType boundaries[] = {
    QAccessible::CharBoundary,      QAccessible::WordBoundary, QAccessible::SentenceBoundary,
    QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary};

// A piece of text with its half-open range: start is its first offset, end the one after its last.
struct Unit {
    QString text;
    int start;
    int end;
    bool operator==(const Unit&) const = default;
};

// Found by QCOMPARE through the argument's namespace, so that a mismatch prints both units; the
// caller frees the returned array.
char* toString(const Unit& u) {
    return QTest::toString(QString("\"%1\" [%2, %3)").arg(u.text).arg(u.start).arg(u.end));
}

Unit ask(QAccessibleTextInterface* text, int offset, QAccessible::TextBoundaryType boundary,
         Side side) {
    Unit u;
    if (side == Side::before)
        u.text = text->textBeforeOffset(offset, boundary, &u.start, &u.end);
    else if (side == Side::at)
        u.text = text->textAtOffset(offset, boundary, &u.start, &u.end);
    else
        u.text = text->textAfterOffset(offset, boundary, &u.start, &u.end);
    return u;
}

// Every boundary, every side, every offset and the two just outside: each answer a piece of the
// text that lies where it should.
void askEverything(QAccessibleTextInterface* text) {
    const int size = text->characterCount();
    const QString all = text->text(0, size);
    for (const auto boundary : boundaries)
        for (int offset = -1; offset <= size + 1; ++offset) {
            const Unit at = ask(text, offset, boundary, Side::at);
            const Unit before = ask(text, offset, boundary, Side::before);
            const Unit after = ask(text, offset, boundary, Side::after);
            const QString where =
                QString("boundary %1, offset %2 of \"%3\"").arg(int(boundary)).arg(offset).arg(all);
            if (offset < 0 || offset > size) {
                QVERIFY2(at.text.isEmpty() && before.text.isEmpty() && after.text.isEmpty(),
                         qPrintable(where));
                continue;
            }
            for (const Unit& u : {at, before, after}) {
                QVERIFY2(0 <= u.start && u.start <= u.end && u.end <= size, qPrintable(where));
                QVERIFY2(u.text == all.mid(u.start, u.end - u.start), qPrintable(where));
            }
            // At a space that sets a mark off, which is no character's: the character after it.
            const bool separator =
                at.start > offset && all.mid(offset, at.start - offset).trimmed().isEmpty();
            QVERIFY2((at.start <= offset || separator) && (offset < at.end || offset == size),
                     qPrintable(where));
            QVERIFY2(before.end <= at.start || before.text.isEmpty(), qPrintable(where));
            QVERIFY2(after.start >= at.end || after.text.isEmpty(), qPrintable(where));
        }
}

} // namespace

class TestAccessibleText : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        accessible::install();
        test::readEveryAccessibleEvent();
    }
    void marksAreReadByTheirNames_data();
    void marksAreReadByTheirNames();
    void offsetsMapToTheShownCharacters();
    void units_data();
    void units();
    void noQueryHangs_data();
    void noQueryHangs();
    void theLargestAnswerAnswersAtOnce();
    void aLongRunIsCutIntoWords();
    void labelsAreNamedByTheirFrames();
    void labelsAreReviewedByTheirDrawnLines();
    void changesAreToldInWholeCharacters_data();
    void changesAreToldInWholeCharacters();
    void changesAreToldByTheirSize_data();
    void changesAreToldByTheirSize();
    void aLongChangeIsToldInPieces();
    void textsNotToldAreNotHeard();
    void composedTextIsToldOnceCommitted();
    void anAnswerIsToldAsANotification_data();
    void anAnswerIsToldAsANotification();
};

void TestAccessibleText::marksAreReadByTheirNames_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("spoken");
    QTest::newRow("acknowledged") << QByteArray("\00600R06\003") << "ACK 00R06 ETX";
    QTest::newRow("refused") << QByteArray("\02500R06\003") << "NAK 00R06 ETX";
    QTest::newRow("an odd byte is not run into the digits")
        << QByteArray("\00606\200\003") << "ACK 06 byte 80 ETX";
    QTest::newRow("two odd bytes differ") << QByteArray("\00606\201\003") << "ACK 06 byte 81 ETX";
    QTest::newRow("a C1 control") << QByteArray("A\302\205B") << "A U+0085 B";
    QTest::newRow("direction and zero width")
        << QByteArray("\342\200\256x\342\200\213") << "RLO x ZWSP";
    QTest::newRow("marks side by side") << QByteArray("\006\003") << "ACK ETX";
    QTest::newRow("before a mark that is a space")
        << QByteArray("6\200\302\205") << "6 byte 80 U+0085";
    QTest::newRow("beside a space") << QByteArray("a \003 b") << "a ETX b";
    QTest::newRow("Korean as it is") << QByteArray("PLC와 통신중") << "PLC와 통신중";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestAccessibleText::marksAreReadByTheirNames() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, spoken);
    DisplayLine line;
    line.setText(decoded(bytes.toStdString()));
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&line);
    QCOMPARE(reader->text(QAccessible::Value), spoken);
    QCOMPARE(reader->textInterface()->text(0, -1), spoken);

    DisplayLabel label;
    label.setText(bytes.toStdString());
    QCOMPARE(QAccessible::queryAccessibleInterface(&label)->textInterface()->text(0, -1), spoken);
    QCOMPARE(QAccessible::queryAccessibleInterface(&label)->text(QAccessible::Description), spoken);
}

void TestAccessibleText::offsetsMapToTheShownCharacters() {
    // Shown: ACK 0 U+1F600 x80 ETX; read: "ACK 0😀 byte 80 ETX".
    const SpokenText spoken(decoded("\0060\360\237\230\200\200\003"));
    QCOMPARE(spoken.text(), QString("ACK 0😀 byte 80 ETX"));
    // The halves of a pair map to each other; the caret never stands between them. A mark
    // starts where its name does, not at the space before it.
    const int toSpoken[] = {0, 4, 5, 6, 8, 16, 19};
    for (int shown = 0; shown <= 6; ++shown)
        QCOMPARE(spoken.fromShown(shown), toSpoken[shown]);
    // A space that sets a mark off stands for the character after it.
    const int toShown[] = {0, 0, 0, 1, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6};
    for (int offset = 0; offset <= 19; ++offset)
        QCOMPARE(spoken.toShown(offset), toShown[offset]);
    // Where a range ends: after the mark whose name it ends in.
    QCOMPARE(spoken.toShown(2, true), 1);
    QCOMPARE(spoken.toShown(4, true), 1);
    QCOMPARE(spoken.toShown(9, true), 5);
}

void TestAccessibleText::units_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("boundary");
    QTest::addColumn<int>("side");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    // "ACK AB 12 ETX": ACK [0, 4), A, B, space, 1, 2, ETX [9, 13).
    const auto row = [](const char* name, int offset, QAccessible::TextBoundaryType boundary,
                        Side side, const char* text, int start, int end) {
        QTest::newRow(name) << offset << int(boundary) << int(side) << QString(text) << start
                            << end;
    };
    row("a mark is its name alone", 1, QAccessible::CharBoundary, Side::at, "ACK", 0, 3);
    row("at the space after a mark, the character after it", 3, QAccessible::CharBoundary, Side::at,
        "A", 4, 5);
    row("at the space before a mark, the mark", 9, QAccessible::CharBoundary, Side::at, "ETX", 10,
        13);
    row("the character before the space", 4, QAccessible::CharBoundary, Side::before, "ACK", 0, 3);
    row("the mark after the space", 8, QAccessible::CharBoundary, Side::after, "ETX", 10, 13);
    row("the character after a mark", 0, QAccessible::CharBoundary, Side::after, "A", 4, 5);
    row("the mark before the end", 13, QAccessible::CharBoundary, Side::before, "ETX", 10, 13);
    row("nothing at the end", 13, QAccessible::CharBoundary, Side::at, "", 13, 13);
    row("nothing before the start", 0, QAccessible::CharBoundary, Side::before, "", 0, 0);
    row("the first word, a mark", 0, QAccessible::WordBoundary, Side::at, "ACK ", 0, 4);
    row("the word after it", 0, QAccessible::WordBoundary, Side::after, "AB ", 4, 7);
    row("the word before", 7, QAccessible::WordBoundary, Side::before, "AB ", 4, 7);
    row("the last word at the end", 13, QAccessible::WordBoundary, Side::at, "ETX", 10, 13);
    row("no word after the last", 13, QAccessible::WordBoundary, Side::after, "", 13, 13);
    row("one sentence", 13, QAccessible::SentenceBoundary, Side::at, "ACK AB 12 ETX", 0, 13);
    row("the line", 5, QAccessible::LineBoundary, Side::at, "ACK AB 12 ETX", 0, 13);
    row("no line before", 5, QAccessible::LineBoundary, Side::before, "", 0, 0);
    row("the paragraph", 0, QAccessible::ParagraphBoundary, Side::at, "ACK AB 12 ETX", 0, 13);
    row("no boundary", 0, QAccessible::NoBoundary, Side::at, "ACK AB 12 ETX", 0, 13);
    row("outside", 14, QAccessible::WordBoundary, Side::at, "", -1, -1);
}

void TestAccessibleText::units() {
    QFETCH(int, offset);
    QFETCH(int, boundary);
    QFETCH(int, side);
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, end);
    const Watchdog watchdog("a text query");
    DisplayLine line;
    line.setText(decoded("\006AB 12\003"));
    QAccessibleTextInterface* reader =
        QAccessible::queryAccessibleInterface(&line)->textInterface();
    QCOMPARE(ask(reader, offset, QAccessible::TextBoundaryType(boundary), Side(side)),
             (Unit{text, start, end}));
}

void TestAccessibleText::noQueryHangs_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("an answer") << QByteArray("\006AB 12\003");
    // Three sentences, with two spaces before the last, give the sentence search borders inside
    // the text.
    QTest::newRow("a refusal with sentences") << QByteArray("\025Not so. Again!  No?\003");
    // There is no word to find here, so a search that skips spaces until it meets one has to stop
    // at the end by itself.
    QTest::newRow("spaces only") << QByteArray("   ");
    // After the odd byte and the surrogate pair come an e with a combining accent, which is one
    // character of two units, and the same accent on a space.
    QTest::newRow("an odd byte, a pair, an accent")
        << QByteArray("\200\360\237\230\200e\314\201 \314\201");
    QTest::newRow("ETX alone") << QByteArray("\003");
    QTest::newRow("empty") << QByteArray();
}

void TestAccessibleText::noQueryHangs() {
    QFETCH(QByteArray, bytes);
    const Watchdog watchdog("a text query");
    const std::string answer = bytes.toStdString();
    DisplayLine line;
    line.setText(decoded(answer));
    askEverything(QAccessible::queryAccessibleInterface(&line)->textInterface());
    DisplayLabel label;
    label.setText(answer);
    askEverything(QAccessible::queryAccessibleInterface(&label)->textInterface());
    QLineEdit box(QString::fromStdString(answer));
    QAccessibleInterface* boxReader = QAccessible::queryAccessibleInterface(&box);
    QCOMPARE(boxReader->role(), QAccessible::EditableText);
    askEverything(boxReader->textInterface());
}

void TestAccessibleText::theLargestAnswerAnswersAtOnce() {
    const Watchdog watchdog("a text query on 4 MB");
    std::string answer(4'000'000, 'A');
    answer[0] = '\006';
    answer[2'000'000] = '\200';
    answer.back() = '\003';
    DisplayLine line;
    line.setText(decoded(answer));
    QLineEdit box(QString::fromStdString(answer));
    QElapsedTimer clock;
    clock.start();
    for (QAccessibleTextInterface* text :
         {QAccessible::queryAccessibleInterface(&line)->textInterface(),
          QAccessible::queryAccessibleInterface(&box)->textInterface()}) {
        const int size = text->characterCount();
        for (const auto boundary : boundaries)
            for (const int offset : {0, 1, size / 2, size - 1, size})
                for (const Side side : {Side::before, Side::at, Side::after})
                    ask(text, offset, boundary, side);
    }
    // A generous bound, on this processor: each query looks at most once along the text.
    QVERIFY2(clock.elapsed() < scaledMs(20000), qPrintable(QString("%1 ms").arg(clock.elapsed())));
}

void TestAccessibleText::aLongRunIsCutIntoWords() {
    // A flood's letters, no space among them: a word and a sentence are cut where a character
    // starts at every 256th offset, never inside a pair; in a display and in a data box alike.
    const QString run = QString(255, 'A') + QString::fromUcs4(U"\U0001F600") + QString(800, 'B');
    DisplayLine line;
    line.setText(run);
    QLineEdit box(run);
    for (QAccessibleTextInterface* text :
         {QAccessible::queryAccessibleInterface(&line)->textInterface(),
          QAccessible::queryAccessibleInterface(&box)->textInterface()})
        for (const auto boundary : {QAccessible::WordBoundary, QAccessible::SentenceBoundary}) {
            QCOMPARE(ask(text, 0, boundary, Side::at), (Unit{run.left(512), 0, 512}));
            QCOMPARE(ask(text, 600, boundary, Side::at), (Unit{run.mid(512, 256), 512, 768}));
            QCOMPARE(ask(text, 600, boundary, Side::after), (Unit{run.mid(768, 256), 768, 1024}));
        }
}

// The name says which label it is and the description what it holds, so setting the text must
// leave the name alone.
void TestAccessibleText::labelsAreNamedByTheirFrames() {
    DisplayLabel label;
    label.setAccessibleName("수신 Form");
    label.setText("\025\003");
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&label);
    QCOMPARE(reader->role(), QAccessible::StaticText);
    QCOMPARE(reader->text(QAccessible::Name), QString("수신 Form"));
    QCOMPARE(reader->text(QAccessible::Description), QString("NAK ETX"));
}

// A screen reader's review reads what the label shows where it shows it: line by line as drawn,
// each character in its room inside the label, and what is cut off at the bottom after the last
// line, below it.
void TestAccessibleText::labelsAreReviewedByTheirDrawnLines() {
    QWidget window;
    DisplayLabel label(&window);
    label.setGeometry(0, 0, 200, 3 * label.fontMetrics().height() + 2 * label.frameWidth());
    // Marks at the start, inside and at the end of lines, and far more than fits.
    std::string bytes = "\006";
    for (int i = 0; i < 400; ++i)
        bytes += i % 37 == 0 ? '\x80' : '7';
    bytes += "\003";
    label.setText(bytes);
    window.show();
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&label)->textInterface();
    const QRect inside(label.mapToGlobal(QPoint()), label.size());

    // The lines drawn, each in the label (the last may be cut by the bottom edge), then what is cut
    // off, below it.
    QStringList lines;
    int drawnLines = 0;
    int start = 0;
    int end = 0;
    QString line = text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
    QCOMPARE(start, 0);
    for (;;) {
        QCOMPARE(line, text->text(start, end));
        lines.append(line);
        const bool drawn = inside.intersects(text->characterRect(start));
        QVERIFY(!drawn || drawnLines == lines.size() - 1);
        drawnLines += drawn;
        for (int offset = start; offset < end; ++offset) {
            const QRect room = text->characterRect(offset);
            QVERIFY2(drawn ? inside.intersects(room) && room.top() >= inside.top()
                           : room.top() > inside.bottom(),
                     qPrintable(QString("offset %1 on line %2").arg(offset).arg(lines.size())));
        }
        const int was = end;
        line = text->textAfterOffset(start, QAccessible::LineBoundary, &start, &end);
        if (line.isEmpty())
            break;
        QCOMPARE(start, was);
        QVERIFY(lines.size() < 100);
    }
    // The lines drawn, then the rest, which ends with the text.
    QCOMPARE(lines.size(), drawnLines + 1);
    QCOMPARE(end, text->characterCount());
    QVERIFY(drawnLines >= 3);
    QVERIFY(lines.join("").startsWith("ACK byte 80 7"));
    QVERIFY(lines.last().endsWith("7 ETX"));
    int before = 0;
    text->textBeforeOffset(end - 1, QAccessible::LineBoundary, &before, &end);
    QCOMPARE(text->textAtOffset(before, QAccessible::LineBoundary, &start, &end),
             lines[drawnLines - 1]);
}

void TestAccessibleText::changesAreToldInWholeCharacters_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("inserted");
    QTest::newRow("a pair for another")
        << QByteArray("\360\237\222\200\003") << QByteArray("\360\237\222\201\003") << 0 << "💀"
        << "💁";
    QTest::newRow("a name for another")
        << QByteArray("\006\003") << QByteArray("\025\003") << 0 << "ACK"
        << "NAK";
    QTest::newRow("cleared") << QByteArray("\00600R\003") << QByteArray() << 0 << "ACK 00R ETX"
                             << "";
    QTest::newRow("an odd byte for another")
        << QByteArray("06\201") << QByteArray("06\202") << 3 << "byte 81"
        << "byte 82";
}

void TestAccessibleText::changesAreToldInWholeCharacters() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(int, at);
    QFETCH(QString, removed);
    QFETCH(QString, inserted);
    DisplayLine line;
    line.setText(decoded(before.toStdString()));
    QTest::qWait(250);
    const ToldUpdates told;
    line.setText(decoded(after.toStdString()));
    QTest::qWait(250);
    QCOMPARE(told.updates().size(), 1);
    QCOMPARE(told.updates()[0], std::make_tuple(at, removed, inserted));
}

void TestAccessibleText::changesAreToldByTheirSize_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("typed");    // "\b" a Backspace, "\x7f" a Delete
    QTest::addColumn<QByteArray>("after"); // or, with nothing typed, the text put in its place
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("inserted");
    // "ACK 00R ETX"
    const QByteArray answer("\00600R\003");
    QTest::newRow("typed after ETX: the mark is not told again")
        << answer << 5 << "x" << QByteArray() << 11 << ""
        << " x";
    QTest::newRow("typed before ACK") << answer << 0 << "a" << QByteArray() << 0 << ""
                                      << "a ";
    QTest::newRow("typed inside") << answer << 2 << "x" << QByteArray() << 5 << ""
                                  << "x";
    QTest::newRow("ETX taken back") << answer << 5 << "\b" << QByteArray() << 7 << " ETX"
                                    << "";
    QTest::newRow("a letter between two marks")
        << QByteArray("\006x\003") << 1 << "\x7f" << QByteArray() << 4 << "x "
        << "";
    QTest::newRow("an accent typed on a lone accent's place")
        << QByteArray("a \006\314\201") << 2 << "" << QByteArray("a \006e\314\201") << 6 << "U+0301"
        << "e\u0301";
    QTest::newRow("an answer's growth")
        << QByteArray("\00600R") << 0 << "" << QByteArray("\00600R06\003") << 7 << ""
        << "06 ETX";
    // A text held a byte a unit, widened by a character of two bytes, and back; compared past the
    // few characters around a change that the spoken texts are compared in.
    const QByteArray digits(100, '0');
    QTest::newRow("a wide character into a compact answer")
        << digits + digits << 0 << "" << digits + "\352\260\200" + digits << 100 << ""
        << "가";
    QTest::newRow("the wide character taken back")
        << QByteArray("\00600\352\260\200R\003") << 4 << "\b" << QByteArray() << 6 << "가"
        << "";
    QTest::newRow("a compact answer's growth by an odd byte")
        << QByteArray("\00600R") << 0 << "" << QByteArray("\00600R\201\003") << 7 << ""
        << " byte 81 ETX";
    QTest::newRow("a new answer for an old one")
        << QByteArray("\00600R06\003") << 0 << "" << QByteArray("\02500R07\003") << 0 << "ACK 00R06"
        << "NAK 00R07";
}

void TestAccessibleText::changesAreToldByTheirSize() {
    QFETCH(QByteArray, before);
    QFETCH(int, cursor);
    QFETCH(QString, typed);
    QFETCH(QByteArray, after);
    QFETCH(int, at);
    QFETCH(QString, removed);
    QFETCH(QString, inserted);
    DisplayLine line;
    line.setText(decoded(before.toStdString()));
    line.setCursorPosition(cursor);
    QTest::qWait(250);
    const ToldUpdates told;
    if (typed == "\b")
        QTest::keyClick(&line, Qt::Key_Backspace);
    else if (typed == "\x7f")
        QTest::keyClick(&line, Qt::Key_Delete);
    else if (!typed.isEmpty())
        QTest::keyClicks(&line, typed);
    else
        line.setText(decoded(after.toStdString()));
    QTest::qWait(250);
    QCOMPARE(told.updates(), (QList<ToldUpdates::Update>{{at, removed, inserted}}));
}

void TestAccessibleText::aLongChangeIsToldInPieces() {
    // Told a piece a turn, what was removed first, then what was put in, each piece a small part of
    // the whole; the pieces make the text as it is read, and the caret comes after the last.
    std::string answer(3'000'000, 'A');
    answer.front() = '\006';
    answer.back() = '\003';
    const QString spoken = "ACK " + QString(2'999'998, 'A') + " ETX";
    DisplayLine line;
    static QString heard;
    static qsizetype largest;
    static int events;
    static QList<std::pair<int, int>> carets; // the events told before, the caret
    heard.clear();
    largest = events = 0;
    carets.clear();
    const auto standIn = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() == QAccessible::TextInserted) {
            const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
            QCOMPARE_LE(e->changePosition(), heard.size());
            heard.insert(e->changePosition(), e->textInserted());
            largest = std::max(largest, e->textInserted().size());
            ++events;
        } else if (event->type() == QAccessible::TextRemoved) {
            const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
            QCOMPARE(heard.mid(e->changePosition(), e->textRemoved().size()), e->textRemoved());
            heard.remove(e->changePosition(), e->textRemoved().size());
            largest = std::max(largest, e->textRemoved().size());
            ++events;
        } else if (event->type() == QAccessible::TextCaretMoved) {
            carets.append(
                {events, static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition()});
        }
    });
    line.setText(decoded(answer));
    line.setCursorPosition(1);
    QTRY_COMPARE(heard.size(), spoken.size());
    QTest::qWait(50);
    QCOMPARE(heard, spoken);
    QVERIFY2(events > 1 && largest <= spoken.size() / 4, qPrintable(QString::number(largest)));
    QCOMPARE(carets, (QList<std::pair<int, int>>{{events, 4}}));
    // Cleared, and the next text shown without being told meanwhile, as the next request's first
    // poll does: the clear is told to its end all the same.
    line.clear();
    line.setText(QString(), false);
    QTRY_VERIFY(heard.isEmpty());
    QAccessible::installUpdateHandler(standIn);
}

void TestAccessibleText::textsNotToldAreNotHeard() {
    // The read window's display while an answer trickles in: the waiting text told once, the
    // flicker between it and an empty display not, then the answer against the waiting text.
    const QString waiting = "PLC와 통신중 잠시 기다려주세요.";
    DisplayLine line;
    static QList<std::pair<QString, QString>> told;
    told.clear();
    const auto standIn = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() == QAccessible::TextUpdated) {
            const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            told.append({update->textRemoved(), update->textInserted()});
        }
    });
    line.setText(waiting);
    QTest::qWait(250);
    for (int poll = 0; poll < 5; ++poll) {
        line.setText(QString(), false);
        QTest::qWait(150);
        line.setText(waiting, false);
        QTest::qWait(150);
    }
    line.setText(decoded("\00600R\003"));
    QTest::qWait(250);
    QAccessible::installUpdateHandler(standIn);
    QCOMPARE(told, (QList<std::pair<QString, QString>>{{"", waiting}, {waiting, "ACK 00R ETX"}}));
}

void TestAccessibleText::composedTextIsToldOnceCommitted() {
    // As a GTK entry tells an input method's text: nothing while a syllable is composed, for it is
    // no part of the text yet; once committed, its insertion at the caret, then the caret after
    // it, which a screen reader echoes as a typed character.
    DisplayLine line;
    line.setText(decoded("\00600R\003"));
    line.setCursorPosition(1);
    QTest::qWait(250);
    static QStringList told;
    told.clear();
    const auto standIn = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() == QAccessible::TextUpdated) {
            const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            told.append(QString("%1: \"%2\" for \"%3\"")
                            .arg(update->changePosition())
                            .arg(update->textInserted(), update->textRemoved()));
        } else if (event->type() == QAccessible::TextInserted ||
                   event->type() == QAccessible::TextRemoved) {
            told.append("a piece of a long change");
        } else if (event->type() == QAccessible::TextCaretMoved) {
            told.append(
                QString("caret %1")
                    .arg(static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition()));
        }
    });
    for (const char* composing : {"ㅎ", "하", "한"}) {
        QInputMethodEvent composed(composing, {});
        QApplication::sendEvent(&line, &composed);
    }
    const QStringList whileComposed = told;
    // The next syllable's first letter commits the one before; a key that is not a letter, the
    // last.
    QInputMethodEvent next("ㄱ", {});
    next.setCommitString("한");
    QApplication::sendEvent(&line, &next);
    QInputMethodEvent last;
    last.setCommitString("글");
    QApplication::sendEvent(&line, &last);
    QTest::qWait(250);
    QAccessible::installUpdateHandler(standIn);
    QCOMPARE(whileComposed, QStringList());
    // "ACK 00R ETX", the syllables before the first 0.
    QCOMPARE(told, (QStringList{"4: \"한\" for \"\"", "caret 5", "5: \"글\" for \"\"", "caret 6"}));
    QCOMPARE(line.text(), decoded("\006한글00R\003"));
}

void TestAccessibleText::anAnswerIsToldAsANotification_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("told");
    QTest::newRow("marks by their names")
        << QByteArray("\00600R06\200\003") << "ACK 00R06 byte 80 ETX";
    QTest::newRow("ETX alone") << QByteArray("\003") << "ETX";
    // A flood is told by its beginning, in whole characters: the pair across the limit is not
    // split, and what is left is said to follow.
    const QByteArray beginning(511, 'A');
    QTest::newRow("a flood") << beginning + "\360\237\222\200" + QByteArray(100'000, 'B')
                             << QString(beginning) + " …";
    QTest::newRow("as long as is told") << QByteArray(512, 'A') << QString(QByteArray(512, 'A'));
    // A label decodes only the beginning it tells: Hangul takes three bytes a character.
    const QString korean = QString("통").repeated(512);
    QTest::newRow("a Korean flood") << QString("통").repeated(100'000).toUtf8() << korean + " …";
    QTest::newRow("a flood of odd bytes")
        << QByteArray(100'000, '\x80') << QString("byte 80 ").repeated(512).chopped(1) + " …";
}

void TestAccessibleText::anAnswerIsToldAsANotification() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, told);
    QWidget window;
    AnswerNotice notice("수신 데이터", &window);
    // Shown before the recording handler is installed, so the window's own show event is not among
    // those compared.
    window.show();
    static QList<std::pair<QAccessible::Role, QString>> shown;
    shown.clear();
    const auto standIn = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() == QAccessible::ObjectShow)
            shown.append({event->accessibleInterface()->role(),
                          event->accessibleInterface()->text(QAccessible::Name) + ": " +
                              event->accessibleInterface()->text(QAccessible::Description)});
    });
    // As the write window tells its label's answer; the read window's display holds its text.
    DisplayLabel label;
    label.setText(answer.toStdString());
    // The notice asks for as many units as it wants, and the label then supplies only that
    // beginning. The event is expected within this call, as the handler is taken away right after
    // it.
    notice.tell([&](qsizetype units) { return label.textBeginning(units); });
    QAccessible::installUpdateHandler(standIn);
    QCOMPARE(shown, (QList<std::pair<QAccessible::Role, QString>>{
                        {QAccessible::Notification, "수신 데이터: " + told}}));
    // Never drawn, and never in the way of the operator's keys.
    QVERIFY(notice.isHidden());
    QCOMPARE(notice.focusPolicy(), Qt::NoFocus);
}

// The class with Q_OBJECT is defined in a .cpp, so the code that moc makes for it has to be
// included after the definition.
QTEST_MAIN(TestAccessibleText)
#include "test_accessible_text.moc"
