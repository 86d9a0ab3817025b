/*
 * Compares the frames that readRequest and writeRequest build for requests 1 to 6 with literals
 * spelled out byte by byte. Each _data function fills a table, and the slot of the same name
 * without the suffix runs once per row. Write rows start from the ten texts in initial and change
 * single boxes through with.
 */
#include "frames.h"

#include "std_strings.h"

#include <QTest>

using plclink::frames::DataTexts;

namespace {

// Control characters written as octal escapes (\005 ENQ, \004 EOT), everything else as the
// catalogue spells it.
const DataTexts initial{"1111", "2222", "3333", "4444", "5555",
                        "6666", "7777", "8888", "9999", "0000"};

// Works on a copy of initial, so rows cannot affect one another. Indexes run from 0 to 9: {{5,
// ""}} empties the sixth box.
DataTexts with(std::initializer_list<std::pair<int, std::string>> changes) {
    DataTexts d = initial;
    for (const auto& [i, text] : changes)
        d[static_cast<std::size_t>(i)] = text;
    return d;
}

} // namespace

// QFETCH needs this to carry the type, and it must stand at global scope, outside the unnamed
// namespace.
Q_DECLARE_METATYPE(DataTexts)

class TestFrames : public QObject {
    Q_OBJECT
private slots:
    void readRequests_data();
    void readRequests();
    void writeRequests_data();
    void writeRequests();
    void requestNumbersOutsideTheCatalogue();
};

void TestFrames::readRequests_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<std::string>("frame");
    // The length is written out separately, so that a misread escape in a literal is noticed:
    // request 1 has 17 characters between its two control bytes, 19 in total.
    QTest::addColumn<int>("length");
    QTest::newRow("1") << 1 << std::string("\00500RSS0108%QW0.3.0\004") << 19;
    QTest::newRow("2") << 2 << std::string("\00500RSB08%QW0.3.00A\004") << 19;
    QTest::newRow("3") << 3 << std::string("\00500R020405OUT_105OUT_206MOTOR106MOTOR2\004") << 39;
    QTest::newRow("4") << 4 << std::string("\00500R060206INT_CV07INT_CV1\004") << 26;
    QTest::newRow("5") << 5 << std::string("\00500R1B09INT_ARRAY0A\004") << 20;
    // The two digits before a name are its length in hexadecimal: 09 for INT_ARRAY in request 5,
    // 0A for the ten characters of DINT_ARRAY here.
    QTest::newRow("6") << 6 << std::string("\00500R200ADINT_ARRAY05\004") << 21;
}

void TestFrames::readRequests() {
    QFETCH(int, n);
    QFETCH(std::string, frame);
    QFETCH(int, length);
    QCOMPARE(plclink::frames::readRequest(n), frame);
    QCOMPARE(int(frame.size()), length);
}

void TestFrames::writeRequests_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<DataTexts>("data");
    QTest::addColumn<std::string>("frame");
    QTest::addColumn<int>("length");

    const std::string all = "1111222233334444555566667777888899990000";
    QTest::newRow("1 initial") << 1 << initial << std::string("\00500WSS0108%QW0.3.01111\004")
                               << 23;
    // The ten boxes follow one another without separators: 19 + 10 * 4 = 59 bytes.
    QTest::newRow("2 initial") << 2 << initial << "\00500WSB08%QW0.3.00A" + all + "\004" << 59;
    QTest::newRow("3 initial")
        << 3 << initial
        << std::string("\00500W020405OUT_1111105OUT_2222206MOTOR1333306MOTOR24444\004") << 55;
    // Each text goes directly behind its own variable's name, not to the end of the frame.
    QTest::newRow("4 initial") << 4 << initial
                               << std::string("\00500W060206INT_CV111107INT_CV12222\004") << 34;
    QTest::newRow("5 initial") << 5 << initial << "\00500W1B09INT_ARRAY0A" + all + "\004" << 60;
    QTest::newRow("6 initial") << 6 << initial << "\00500W200ADINT_ARRAY05" + all + "\004" << 61;

    // Data go in as typed: nothing padded, trimmed, checked or counted.
    QTest::newRow("1 empty box") << 1 << with({{0, ""}}) << std::string("\00500WSS0108%QW0.3.0\004")
                                 << 19;
    QTest::newRow("4 empty first box")
        << 4 << with({{0, ""}}) << std::string("\00500W060206INT_CV07INT_CV12222\004") << 30;
    // The 0A ahead of the data stays although one box is empty, and the frame is four bytes
    // shorter, 55 instead of 59.
    QTest::newRow("2 empty box 5")
        << 2 << with({{5, ""}})
        << std::string("\00500WSB08%QW0.3.00A111122223333444455557777888899990000\004") << 55;
    QTest::newRow("1 five characters")
        << 1 << with({{0, "12345"}}) << std::string("\00500WSS0108%QW0.3.012345\004") << 24;
    QTest::newRow("1 two characters")
        << 1 << with({{0, "12"}}) << std::string("\00500WSS0108%QW0.3.012\004") << 21;
    QTest::newRow("4 not hexadecimal")
        << 4 << with({{0, "xyz!"}, {1, " 1 "}})
        << std::string("\00500W060206INT_CVxyz!07INT_CV1 1 \004") << 33;
    // The length counts bytes, not characters: two Korean characters take six bytes, so 19 + 6 =
    // 25.
    QTest::newRow("1 Korean, UTF-8 on the line")
        << 1 << with({{0, "가나"}})
        << std::string("\00500WSS0108%QW0.3.0\xEA\xB0\x80\xEB\x82\x98\004") << 25;
    const std::string longText(1000, 'F');
    QTest::newRow("1 long") << 1 << with({{0, longText}})
                            << "\00500WSS0108%QW0.3.0" + longText + "\004" << 1019;

    // Boxes a request does not carry may hold anything.
    const DataTexts junk = with({{1, "??"},
                                 {2, "가"},
                                 {3, ""},
                                 {4, "x"},
                                 {5, "y"},
                                 {6, "z"},
                                 {7, ""},
                                 {8, "\001"},
                                 {9, "!"}});
    // Request 1 takes box 0 alone, so the junk must leave the frame the same as in "1 initial".
    QTest::newRow("1 ignores boxes 1 to 9")
        << 1 << junk << std::string("\00500WSS0108%QW0.3.01111\004") << 23;
    const DataTexts junkFrom2 =
        with({{2, "가"}, {3, ""}, {4, "x"}, {5, "y"}, {6, "z"}, {7, ""}, {8, "\001"}, {9, "!"}});
    QTest::newRow("4 ignores boxes 2 to 9")
        << 4 << junkFrom2 << std::string("\00500W060206INT_CV111107INT_CV12222\004") << 34;
    const DataTexts junkFrom4 =
        with({{4, "x"}, {5, "y"}, {6, "z"}, {7, ""}, {8, "\001"}, {9, "!"}});
    QTest::newRow("3 ignores boxes 4 to 9")
        << 3 << junkFrom4
        << std::string("\00500W020405OUT_1111105OUT_2222206MOTOR1333306MOTOR24444\004") << 55;
}

void TestFrames::writeRequests() {
    QFETCH(int, n);
    QFETCH(DataTexts, data);
    QFETCH(std::string, frame);
    QFETCH(int, length);
    QCOMPARE(plclink::frames::writeRequest(n, data), frame);
    QCOMPARE(int(frame.size()), length);
}

void TestFrames::requestNumbersOutsideTheCatalogue() {
    // 0 and 7 lie just outside the range; -1 would turn into a huge index if it were converted to
    // unsigned unchecked.
    for (int n : {0, 7, -1}) {
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, plclink::frames::readRequest(n));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, plclink::frames::writeRequest(n, initial));
    }
}

QTEST_APPLESS_MAIN(TestFrames)
#include "test_frames.moc"
