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
    QTest::newRow("read of unwritten words") << none
                                             << std::string("\x05"
                                                            "00R060206INT_CV07INT_CV1\x04")
                                             << std::string("\x06"
                                                            "00R06"
                                                            "02"
                                                            "040000"
                                                            "040000"
                                                            "\x03");
    QTest::newRow("write is acknowledged") << none
                                           << std::string("\x05"
                                                          "00W060206INT_CV111107INT_CV12222\x04")
                                           << std::string("\x06"
                                                          "00W06\x03");
    QTest::newRow("read after list write") << std::string("\x05"
                                                          "00W060206INT_CV111107INT_CV12222\x04")
                                           << std::string("\x05"
                                                          "00R060206INT_CV07INT_CV1\x04")
                                           << std::string("\x06"
                                                          "00R06"
                                                          "02"
                                                          "041111"
                                                          "042222"
                                                          "\x03");
    QTest::newRow("read after UDINT range write")
        << std::string("\x05"
                       "00W200ADINT_ARRAY05"
                       "1111222233334444555566667777888899990000\x04")
        << std::string("\x05"
                       "00R200ADINT_ARRAY05\x04")
        << std::string("\x06"
                       "00R20"
                       "05"
                       "1111222233334444555566667777888899990000\x03");
    QTest::newRow("unknown command type") << none
                                          << std::string("\x05"
                                                         "00RXX01\x04")
                                          << std::string("\x15"
                                                         "00RXX0001\x03");
    QTest::newRow("data of the wrong length") << none
                                              << std::string("\x05"
                                                             "00WSS0108%QW0.3.012\x04")
                                              << std::string("\x15"
                                                             "00WSS0003\x03");
    QTest::newRow("not a frame") << none << std::string("\x05\x04")
                                 << std::string("\x15"
                                                "0001\x03");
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
