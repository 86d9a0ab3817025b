/*
 * Feeds single request frames to the simulated controller and compares its replies byte for byte.
 * The rows of one table drive one test body: a row may first write through a frame of its own,
 * whose acknowledgement is checked, and then sends the request whose reply matters. A fresh Memory
 * for each row keeps what one row wrote out of the next.
 */
#include "protocol.h"

#include <QTest>

#include "std_strings.h"

using plcsim::answer;
using plcsim::Memory;

class TestSimulatedController : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
};

void TestSimulatedController::answers_data() {
    QTest::addColumn<std::string>("write");
    QTest::addColumn<std::string>("request");
    QTest::addColumn<std::string>("expected");

    const std::string none;
    // An octal escape takes at most three digits, so \00500R is the byte 5 followed by the text
    // 00R.
    QTest::newRow("read of unwritten words")
        << none << std::string("\00500R060206INT_CV07INT_CV1\004")
        << std::string("\00600R0602040000040000\003");
    QTest::newRow("write is acknowledged")
        << none << std::string("\00500W060206INT_CV111107INT_CV12222\004")
        << std::string("\00600W06\003");
    QTest::newRow("read after list write")
        << std::string("\00500W060206INT_CV111107INT_CV12222\004")
        << std::string("\00500R060206INT_CV07INT_CV1\004")
        << std::string("\00600R0602041111042222\003");
    QTest::newRow("read after UDINT range write")
        << std::string("\00500W200ADINT_ARRAY051111222233334444555566667777888899990000\004")
        << std::string("\00500R200ADINT_ARRAY05\004")
        << std::string("\00600R20051111222233334444555566667777888899990000\003");
    QTest::newRow("unknown command type")
        << none << std::string("\00500RXX01\004") << std::string("\02500RXX0001\003");
    // The name takes the 8 characters that 08 announces, which leaves 12 as data: two characters
    // where a word has four.
    QTest::newRow("data of the wrong length")
        << none << std::string("\00500WSS0108%QW0.3.012\004") << std::string("\02500WSS0003\003");
    QTest::newRow("not a frame") << none << std::string("\005\004") << std::string("\0250001\003");
}

void TestSimulatedController::answers() {
    QFETCH(std::string, write);
    QFETCH(std::string, request);
    QFETCH(std::string, expected);
    Memory memory;
    if (!write.empty())
        QCOMPARE(answer(write, memory).front(), plcsim::ACK);
    QCOMPARE(answer(request, memory), expected);
}

QTEST_APPLESS_MAIN(TestSimulatedController)
#include "test_simulated_controller.moc"
