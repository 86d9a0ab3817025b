// Speed figures of the link and the windows, printed as tables. The link's figures are measured
// side by side with what a technician would use instead, a minimal C termios/poll loop and a
// pyserial script (where python3-serial is installed), against the same simulated controller in
// the same run; the windows are driven through their controls' names only, as an operator's
// clicks and a screen reader reach them.
//   plclink_bench [--short] [--floods]
//     --short: one run of each, a flood of 3 s and a soak of 300 exchanges, for CI
//     --floods: only the windows' floods, without and with a screen reader listening

#include "controller.h"
#include "cpu_time.h"
#include "decoding.h"
#include "exchange.h"
#include "exchange_runner.h"
#include "frames.h"
#include "look.h"
#include "memory.h"
#include "message_boxes.h"
#include "read_window.h"
#include "screen_reader_stand_in.h"
#include "scripted_controller.h"
#include "serial_control.h"
#include "write_window.h"

#include "identity.h"
#include "main_window.h"

#include <QApplication>
#include <QBasicTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using Clock = steady_clock;
using Fault = plcsim::Behaviour::Fault;

namespace {

bool brief = false;

int runs(int n) {
    return brief ? 1 : n;
}

double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double msSince(Clock::time_point t) {
    return duration<double, std::milli>(Clock::now() - t).count();
}

// Processor time of the user-interface thread, which runs the exchange; the simulated
// controller's thread is not the program's.
double cpuMs() {
    return duration<double, std::milli>(threadCpuTime()).count();
}

// ---- The link beside its peers ------------------------------------------------------------

// One exchange, as a subject runs it: wall time from the frame written to the end, processor
// time meanwhile, and whether it ended at the ETX.
struct Exchange {
    double wallMs;
    double cpuMs;
    bool etx;
};

// A way to run `n` exchanges of `frame` against the controller on `device`.
struct Subject {
    std::string name;
    std::function<std::vector<Exchange>(const std::string& device, const std::string& frame, int n)>
        run;
};

Exchange plclinkOnce(const std::string& device, const std::string& frame) {
    plclink::SerialControl port(plclink::PortDevices::platform().withPort(1, device));
    plclink::Bytes buffer;
    std::string last;
    Clock::time_point sent{};
    double cpuAtSend = 0;
    Exchange result{-1, -1, false};
    const auto end = [&](bool etx) { result = {msSince(sent), cpuMs() - cpuAtSend, etx}; };
    plclink::ExchangeEvents events;
    events.frameSent = [&](const std::string&) {
        sent = Clock::now();
        cpuAtSend = cpuMs();
    };
    events.timeOut = [&] { end(false); };
    events.answerComplete = [&](plclink::Bytes&) { end(true); };
    events.error = [&](std::int32_t n) { std::fprintf(stderr, "plclink: error %d\n", n); };
    const plclink::ProcessEvents processEvents = plclink::processEventsUntil;
    plclink::runExchange(port, frame, buffer, last, events, processEvents, {});
    return result;
}

// A peer program prints a line "wall-ms cpu-ms etx|timeout" for every exchange.
std::vector<Exchange> peerRuns(const QString& program, QStringList arguments) {
    QProcess peer;
    peer.start(program, arguments);
    peer.waitForFinished(600000);
    if (peer.exitCode() != 0)
        std::fprintf(stderr, "%s: %s\n", qPrintable(program),
                     peer.readAllStandardError().constData());
    std::vector<Exchange> result;
    std::istringstream lines(peer.readAllStandardOutput().toStdString());
    Exchange e{};
    std::string end;
    while (lines >> e.wallMs >> e.cpuMs >> end) {
        e.etx = end == "etx";
        result.push_back(e);
    }
    return result;
}

// The python interpreter that has pyserial, if any: Debian's package serves its own interpreter,
// which need not be the first on the path.
std::optional<QString> pyserialPython() {
    for (const QString python : {"python3", "/usr/bin/python3"}) {
        QProcess probe;
        probe.start(python, {"-c", "import serial"});
        if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit &&
            probe.exitCode() == 0)
            return python;
    }
    return std::nullopt;
}

std::vector<Subject> subjects() {
    std::vector<Subject> s;
    s.push_back({"plclink", [](const std::string& device, const std::string& frame, int n) {
                     std::vector<Exchange> result;
                     for (int i = 0; i < n; ++i)
                         result.push_back(plclinkOnce(device, frame));
                     return result;
                 }});
    s.push_back({"C loop", [](const std::string& device, const std::string& frame, int n) {
                     return peerRuns(PLCLINK_C_LOOP,
                                     {QString::fromStdString(device),
                                      QString::fromLatin1(frame.c_str()), QString::number(n)});
                 }});
    if (const auto python = pyserialPython())
        s.push_back(
            {"pyserial", [python](const std::string& device, const std::string& frame, int n) {
                 return peerRuns(*python, {PLCLINK_PYSERIAL_LOOP, QString::fromStdString(device),
                                           QString::fromLatin1(frame.c_str()), QString::number(n)});
             }});
    else
        std::printf("pyserial: not installed (Debian's python3-serial), left out\n");
    return s;
}

// The kernel's floor under a time-out's processor time: 1000 bare waits of 1 ms on a terminal,
// in milliseconds of processor time.
double floorCpuMs() {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return -1;
    const double cpu = cpuMs();
    for (int i = 0; i < 1000; ++i) {
        pollfd p{slave, POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    const double used = cpuMs() - cpu;
    ::close(master);
    ::close(slave);
    return used;
}

// The processor time while timing out of the program as shipped, on a virtual X server against
// a silent simulated controller, over the floor measured beside each run; both per second of
// polling. Nothing where the virtual X server or xdotool is missing.
std::vector<double> shippedOnXOverFloor(int n) {
    std::vector<double> ratios;
    for (int i = 0; i < n; ++i) {
        plcsim::Controller plc(PLCLINK_PINNED_DEVICE, plcsim::faulty(Fault::silent, 0, {}, false));
        const auto floorBegan = Clock::now();
        const double floor = floorCpuMs();
        const double floorSeconds = duration<double>(Clock::now() - floorBegan).count();
        QProcess run;
        run.start(PLCLINK_TIME_OUT_ON_X, {PLCLINK_PINNED});
        run.waitForFinished(120000);
        double cpuNs = 0, wallNs = 0;
        std::istringstream out(run.readAllStandardOutput().toStdString());
        if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0 ||
            !(out >> cpuNs >> wallNs) || wallNs <= 0) {
            std::fprintf(stderr, "the program on X: %s\n", run.readAllStandardError().constData());
            return {};
        }
        ratios.push_back((cpuNs / wallNs) / (floor / 1000 / floorSeconds));
    }
    return ratios;
}

struct Figure {
    std::string name;
    std::string unit;
    std::string floorName;                    // empty: the figure has no floor
    std::vector<std::vector<double>> values;  // by subject, one a run
    std::vector<std::vector<double>> toFloor; // by subject, each run's value over its floor
};

void printFigures(const std::vector<Subject>& subjects, const std::vector<Figure>& figures) {
    std::printf("\n%-34s", "link: median of the runs");
    for (const auto& s : subjects)
        std::printf(" %10s", s.name.c_str());
    for (std::size_t i = 1; i < subjects.size(); ++i)
        std::printf(" %20s", (subjects[0].name + " / " + subjects[i].name).c_str());
    std::printf("   over the floor, by subject\n");
    for (const auto& f : figures) {
        std::printf("%-34s", (f.name + " (" + f.unit + ")").c_str());
        for (const auto& v : f.values)
            std::printf(" %10.3f", median(v));
        for (std::size_t i = 1; i < f.values.size(); ++i)
            std::printf(" %20.3f", median(f.values[0]) / median(f.values[i]));
        if (!f.floorName.empty()) {
            std::printf("  ");
            for (const auto& r : f.toFloor)
                std::printf(" %6.3f", median(r));
            std::printf("  (floor: %s)", f.floorName.c_str());
        }
        std::printf("\n");
    }
}

void linkFigures() {
    const std::vector<Subject> all = subjects();
    const std::string read4 = plclink::frames::readRequest(4);
    plcsim::Memory memory;
    const double lineMs = double(plcsim::answer(read4, memory).size()) * 10 * 1000.0 / 9600;
    char lineTime[64];
    std::snprintf(lineTime, sizeof lineTime, "the answer's line time, %.1f ms", lineMs);
    std::vector<Figure> figures{
        {"paced write to ETX", "ms", lineTime, {}, {}},
        {"unpaced write to ETX", "ms", "", {}, {}},
        {"CPU while timing out", "ms", "1000 bare polls of 1 ms, beside each run", {}, {}},
        {"time-out", "s", "1000 waits of 1 ms", {}, {}},
    };
    for (auto& f : figures) {
        f.values.resize(all.size());
        f.toFloor.resize(all.size());
    }
    for (std::size_t s = 0; s < all.size(); ++s) {
        const Subject& subject = all[s];
        {
            plcsim::Controller plc({}, plcsim::Behaviour{});
            for (const auto& e : subject.run(plc.devicePath(), read4, runs(11))) {
                figures[0].values[s].push_back(e.etx ? e.wallMs : -1);
                figures[0].toFloor[s].push_back(e.etx ? e.wallMs / lineMs : -1);
            }
        }
        {
            plcsim::Controller plc({}, plcsim::faulty(Fault::none, 0, {}, false));
            subject.run(plc.devicePath(), read4, 1); // the first open of a terminal costs more
            for (const auto& e : subject.run(plc.devicePath(), read4, runs(21)))
                figures[1].values[s].push_back(e.etx ? e.wallMs : -1);
        }
    }
    // The floor is measured beside every time-out, and the subjects take turns, since the
    // machine's load changes.
    plcsim::Controller plc({}, plcsim::faulty(Fault::silent, 0, {}, false));
    for (int i = 0; i < runs(5); ++i)
        for (std::size_t s = 0; s < all.size(); ++s) {
            const double floor = floorCpuMs();
            for (const auto& e : all[s].run(plc.devicePath(), read4, 1)) {
                figures[2].values[s].push_back(e.etx ? -1 : e.cpuMs);
                figures[2].toFloor[s].push_back(e.etx ? -1 : e.cpuMs / floor);
                figures[3].values[s].push_back(e.etx ? -1 : e.wallMs / 1000);
                figures[3].toFloor[s].push_back(e.etx ? -1 : e.wallMs / 1000);
            }
        }
    printFigures(all, figures);
    // The figure above is taken in this process, on the offscreen platform; the program as
    // shipped also serves an X server while it polls.
    const std::vector<double> onX = shippedOnXOverFloor(runs(5));
    char shipped[64] = "not measured (xvfb-run and xdotool needed)";
    if (!onX.empty())
        std::snprintf(shipped, sizeof shipped, "%.3f x", median(onX));
    std::printf("CPU while timing out over its floor: plclink offscreen %.3f x, the program as "
                "shipped on X (Xvfb) %s\n",
                median(figures[2].toFloor[0]), shipped);
    std::printf("targets: CPU while timing out at most 1.3 x its floor; time-out 1.000 s\n");
}

// ---- The windows, through their controls' names ---------------------------------------------

// A number the kernel tells of the process, -1 if it does not.
double statusValue(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return std::stod(line.substr(field.size() + 1));
    return -1;
}

// The process's memory, as the kernel counts it, in MiB: "VmRSS" now or "VmHWM" the peak.
double statusMiB(const std::string& field) {
    return statusValue(field) / 1024.0;
}

// From here on the peak memory is measured afresh.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Records every turn of the event loop, as a repeating timer of 1 ms sees it: the longest gap
// between two turns is the longest the user interface could not react.
class Turns : public QObject {
public:
    Turns() { m_timer.start(1, Qt::PreciseTimer, this); }

    // The longest gap in milliseconds between turns from `from` to `to`, the ends included.
    double longestGapMs(Clock::time_point from, Clock::time_point to) const {
        Clock::time_point previous = from;
        Clock::duration longest{};
        for (const auto t : m_turns) {
            if (t <= from)
                continue;
            longest = std::max(longest, std::min(t, to) - previous);
            if (t >= to)
                break;
            previous = t;
        }
        return duration<double, std::milli>(std::max(longest, to - previous)).count();
    }

protected:
    void timerEvent(QTimerEvent*) override { m_turns.push_back(Clock::now()); }

private:
    QBasicTimer m_timer;
    std::vector<Clock::time_point> m_turns;
};

// When a widget was last painted to the end, and how long its paints took; a widget that paints
// in a child of its own (a scroll area's viewport) counts as painted when the child is.
class Paints : public QObject {
public:
    explicit Paints(QWidget* widget)
        : m_widgets(widget->findChildren<QWidget*>()) {
        m_widgets.append(widget);
        for (QWidget* w : m_widgets)
            w->installEventFilter(this);
    }
    ~Paints() override {
        for (QWidget* w : m_widgets)
            w->removeEventFilter(this);
    }

    // As a window uncovered asks the widget to paint itself again.
    void askForRepaint() {
        for (QWidget* w : m_widgets)
            w->update();
    }

    int count = 0;
    Clock::time_point lastEnd{};
    double longestMs = 0;

    // Lets the event loop run until the widget has been painted once more, or for 60 s.
    void waitForPaint() {
        const int before = count;
        const auto limit = Clock::now() + 60s;
        while (count == before && Clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }

    // When what the widget holds at `changed` was on screen: after the repaint it asked for
    // then, if it asked for one (a display whose visible part stayed as it was need not).
    Clock::time_point shownAt(Clock::time_point changed) {
        const int before = count;
        const auto limit = Clock::now() + 500ms;
        while (count == before && Clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return count > before ? lastEnd : changed;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        const auto began = Clock::now();
        watched->event(event);
        lastEnd = Clock::now();
        longestMs = std::max(longestMs, duration<double, std::milli>(lastEnd - began).count());
        ++count;
        return true;
    }

private:
    QList<QWidget*> m_widgets;
};

template <typename T> T* named(QWidget& window, const char* name) {
    T* found = window.findChild<T*>(name);
    if (!found) {
        std::fprintf(stderr, "no %s in %s\n", name, qPrintable(window.objectName()));
        std::exit(1);
    }
    return found;
}

struct FloodFigures {
    double stallDuringMs, stallAfterEtxMs, stallAfterShownMs, stallAtRepaintMs;
    double shownAfterEtxMs;
    double peakOverIdleMiB;
    double clearMs, nextRequestMs;
    double lostCharacters;
    double shownCharacters;
    double peakBytesPerCharacter; // over idle, per character shown
    double sentPerShown;          // characters sent to a screen reader, per character shown
};

// The characters that the events told to a screen reader carry, and the descriptions it reads
// when told that one changed or appeared, since accessibility was turned on.
double sentToTheListener = 0;

// How many characters a display shows, without decoding a label's bytes: the flood is letters and
// digits, one character for each byte.
double shownCount(const DisplayLine& line) {
    return double(line.characters().size());
}
double shownCount(const DisplayLabel& label) {
    return double(label.bytes().size());
}

// A controller floods the answer to a click on Command1 for `length` as fast as the terminal
// takes it, then sends ETX; then the display is repainted, cleared, and a request answered.
template <typename Window, typename Display>
FloodFigures flood(const char* displayName, seconds length) {
    QTemporaryDir dir;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString(),
                           plcsim::faulty(Fault::flood, 0, length, false));
    Window window(plclink::PortDevices::platform().withPort(1, plc.devicePath()));
    window.show();
    MessageBoxes boxes;
    Paints paints(named<QWidget>(window, displayName));
    QCoreApplication::processEvents();

    FloodFigures f{};
    const double sentBefore = sentToTheListener;
    resetPeakMemory();
    const double idle = statusMiB("VmRSS");
    const Turns turns;
    const auto clicked = Clock::now();
    named<QPushButton>(window, "Command1")->click();
    const auto etx = plc.answerEnd().value_or(Clock::now());
    const auto shown = paints.shownAt(Clock::now());
    f.shownAfterEtxMs = duration<double, std::milli>(shown - etx).count();
    f.stallDuringMs = turns.longestGapMs(clicked, etx);
    f.stallAfterEtxMs = turns.longestGapMs(etx, shown);
    // What follows the answer on screen, a screen reader told of it among it.
    const auto settled = Clock::now() + 300ms;
    while (Clock::now() < settled)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    f.stallAfterShownMs = turns.longestGapMs(shown, Clock::now());
    f.shownCharacters = shownCount(*named<Display>(window, displayName));
    f.lostCharacters = double(plc.sentCount()) - f.shownCharacters;

    const auto repaints = Clock::now();
    for (int i = 0; i < 3; ++i) {
        paints.askForRepaint();
        paints.waitForPaint();
    }
    f.stallAtRepaintMs = turns.longestGapMs(repaints, Clock::now());
    f.peakOverIdleMiB = statusMiB("VmHWM") - idle;
    f.peakBytesPerCharacter = f.peakOverIdleMiB * 1024 * 1024 / std::max(1.0, f.shownCharacters);
    f.sentPerShown = (sentToTheListener - sentBefore) / std::max(1.0, f.shownCharacters);

    auto start = Clock::now();
    named<QPushButton>(window, "CmdScreenClear")->click();
    f.clearMs = duration<double, std::milli>(paints.shownAt(Clock::now()) - start).count();

    plc.setBehaviour(plcsim::faulty(Fault::none, 0, {}, false));
    start = Clock::now();
    named<QPushButton>(window, "Command4")->click();
    f.nextRequestMs = duration<double, std::milli>(paints.shownAt(Clock::now()) - start).count();
    return f;
}

// How long the click on Command1 takes, and its display to be painted, when the controller
// answers with `answer` and ETX at once.
template <typename Window> double answerMs(const char* displayName, const std::string& answer) {
    QTemporaryDir dir;
    plcsim::Behaviour b = plcsim::faulty(Fault::none, 0, {}, false);
    b.answer = answer + '\003';
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString(), b);
    Window window(plclink::PortDevices::platform().withPort(1, plc.devicePath()));
    window.show();
    MessageBoxes boxes;
    Paints paints(named<QWidget>(window, displayName));
    QCoreApplication::processEvents();
    const auto start = Clock::now();
    named<QPushButton>(window, "Command1")->click();
    return duration<double, std::milli>(paints.shownAt(Clock::now()) - start).count();
}

std::string repeated(const std::string& character, int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += character;
    return s;
}

// How much more heap the program holds after `clicks` clicks of the write window, each answered
// with 30 characters that no answer before held (unassigned ones of plane 4, each drawn as a mark
// that names its code point), than after the first few.
double freshMarksHeapMiB(int clicks) {
    QTemporaryDir dir;
    plcsim::Behaviour b = plcsim::faulty(Fault::none, 0, {}, false);
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString(), b);
    WriteWindow window(plclink::PortDevices::platform().withPort(1, plc.devicePath()));
    window.show();
    MessageBoxes boxes;
    Paints paints(named<QWidget>(window, "Label2"));
    char32_t next = 0x40000;
    const auto click = [&] {
        QString answer;
        for (int i = 0; i < 30; ++i, ++next)
            answer += QStringView(QChar::fromUcs4(next));
        b.answer = answer.toStdString() + '\003';
        plc.setBehaviour(b);
        named<QPushButton>(window, "Command1")->click();
        paints.shownAt(Clock::now());
    };
    for (int i = 0; i < 10; ++i)
        click();
    const auto inUse = [] { return double(mallinfo2().uordblks) / (1024.0 * 1024.0); };
    const double before = inUse();
    for (int i = 0; i < clicks; ++i)
        click();
    return inUse() - before;
}

// Delay of a 0 ms timer while the read window's exchange waits for a silent controller.
double uiLatencyP99() {
    QTemporaryDir dir;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString(),
                           plcsim::faulty(Fault::silent, 0, {}, true));
    ReadWindow window(plclink::PortDevices::platform().withPort(1, plc.devicePath()));
    window.show();
    MessageBoxes boxes;
    std::vector<double> delays;
    Clock::time_point posted;
    QObject context; // a timer still pending at the end goes with it
    std::function<void()> post = [&] {
        posted = Clock::now();
        QTimer::singleShot(0, &context, [&] {
            delays.push_back(msSince(posted));
            if (boxes.shown.empty())
                post();
        });
    };
    QTimer::singleShot(50, &context, post);
    named<QPushButton>(window, "Command4")->click();
    std::sort(delays.begin(), delays.end());
    return delays.empty() ? -1 : delays[delays.size() * 99 / 100];
}

struct Row {
    std::string figure;
    double value;
    std::string unit;
    std::string target;
};

void print(const std::vector<Row>& rows) {
    std::printf("\n%-78s %12s  %s\n", "windows", "value", "target");
    for (const auto& r : rows)
        std::printf("%-78s %9.3f %-3s %s\n", r.figure.c_str(), r.value, r.unit.c_str(),
                    r.target.c_str());
}

// What a flood's figures are called, where each is kept, and its target.
const struct {
    const char* what;
    double FloodFigures::*value;
    const char* unit;
    const char* target;
} floodRows[] = {
    {"longest stall during the flood", &FloodFigures::stallDuringMs, "ms", "at most 100 ms"},
    {"longest stall after the ETX", &FloodFigures::stallAfterEtxMs, "ms",
     "at most 16 ms (a frame at 60 Hz)"},
    {"longest stall in the 300 ms after the answer shown", &FloodFigures::stallAfterShownMs, "ms",
     "at most 16 ms"},
    {"characters sent but not shown", &FloodFigures::lostCharacters, "", "0"},
    {"longest stall at later repaints", &FloodFigures::stallAtRepaintMs, "ms", "at most 100 ms"},
    {"answer on screen after the ETX", &FloodFigures::shownAfterEtxMs, "ms", "at most 200 ms"},
    {"peak memory (VmHWM) over idle", &FloodFigures::peakOverIdleMiB, "MiB", "at most 100 MiB"},
    {"peak memory over idle per character shown", &FloodFigures::peakBytesPerCharacter, "B",
     "at most 2.5 B"},
    {"화면삭제 to the display painted", &FloodFigures::clearMs, "ms", "at most 100 ms"},
    {"next request to its answer painted", &FloodFigures::nextRequestMs, "ms", "at most 100 ms"},
};

void floodFigures(std::vector<Row>& rows) {
    const seconds length{brief ? 3 : 30};
    const std::string flood = "flood of " + std::to_string(length.count()) + " s, then ETX, ";
    for (const auto& [window, f] :
         {std::pair{"read window", ::flood<ReadWindow, DisplayLine>("TextRcvData", length)},
          std::pair{"write window", ::flood<WriteWindow, DisplayLabel>("Label2", length)}}) {
        const std::string name = flood + window + ": ";
        for (const auto& [what, value, unit, target] : floodRows)
            rows.push_back({name + what, f.*value, unit, target});
    }
}

void windowFigures(std::vector<Row>& rows) {
    rows.push_back({"UI latency while polling: delay of a 0 ms timer, 99th percentile",
                    uiLatencyP99(), "ms", "at most 2 ms"});
    floodFigures(rows);
    // Characters without width never fill a display; U+0301 is a combining acute accent.
    const int n = brief ? 1000 : 8000;
    const double widthless = answerMs<WriteWindow>("Label2", repeated("\xCC\x81", n));
    const double letters = answerMs<WriteWindow>("Label2", repeated("F", n));
    const std::string answer = "write window, answer of " + std::to_string(n) + " ";
    rows.push_back({answer + "U+0301 to its display painted", widthless, "ms", "at most 200 ms"});
    rows.push_back({answer + "'F' to its display painted", letters, "ms", "at most 200 ms"});
    const int clicks = brief ? 100 : 300;
    rows.push_back({"write window, " + std::to_string(clicks) +
                        " answers of 30 new plane-4 characters: heap growth",
                    freshMarksHeapMiB(clicks), "MiB", "at most 1 MiB"});
}

// A frame of 100,000 characters to a controller that takes the line's characters as a UART at
// 9600 baud does, which would take it 104 s: how long the event loop stalls while it goes out, and
// how soon the window's 종료 ends the exchange.
void longFrameFigures(std::vector<Row>& rows) {
    QTemporaryDir dir;
    plcsim::Behaviour atLineSpeed;
    atLineSpeed.reading = plcsim::Behaviour::Reading::lineSpeed;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString(), atLineSpeed);
    WriteWindow window(plclink::PortDevices::platform().withPort(1, plc.devicePath()));
    window.show();
    MessageBoxes boxes;
    named<QLineEdit>(window, "Text(0)")->setText(QString(100000, '7'));
    QCoreApplication::processEvents();

    const Turns turns;
    const seconds watched{brief ? 2 : 10};
    Clock::time_point quit{};
    QTimer::singleShot(watched, &window, [&] {
        quit = Clock::now();
        named<QPushButton>(window, "CmdQuit")->click();
    });
    const auto clicked = Clock::now();
    named<QPushButton>(window, "Command1")->click();
    const auto ended = Clock::now();
    const std::string name = "write window, frame of 100,000 characters at 9600 baud: ";
    rows.push_back({name + "longest stall in its first " + std::to_string(watched.count()) + " s",
                    turns.longestGapMs(clicked, quit), "ms", "at most 16 ms (a frame at 60 Hz)"});
    rows.push_back({name + "종료 to the exchange ended",
                    duration<double, std::milli>(ended - quit).count(), "ms", "at most 100 ms"});
    rows.push_back({name + "characters the controller had meanwhile", double(plc.received().size()),
                    "", "about 960 a second (10 bits each), none after 종료"});
}

// ---- A long run: nothing may pile up ----------------------------------------------------------

// What the process holds after one exchange of a soak.
struct Held {
    double residentMiB;
    int descriptors;
    int threads;
};

Held held() {
    std::error_code failed;
    int descriptors = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", failed);
         !failed && it != std::filesystem::directory_iterator(); it.increment(failed))
        ++descriptors;
    return {residentMiB(), descriptors, int(statusValue("Threads"))};
}

// An answer of characters that no earlier answer of the soak had: code points of the unassigned
// planes 4 to 13, each shown as a mark with its number, never twice.
std::string freshOddAnswer(int characters) {
    static char32_t next = 0x40000;
    QString text;
    for (int i = 0; i < characters; ++i) {
        if ((next & 0xFFFF) >= 0xFFFE) // the planes' last two are noncharacters
            next = (next | 0xFFFF) + 1;
        text += QString::fromUcs4(&next, 1);
        ++next;
    }
    return text.toStdString() + '\003';
}

// `exchanges` clicks, by turns on the read and the write window, each answered with fresh odd
// characters by the simulated controller in-process; what the process holds after each.
void soak(std::vector<Row>& rows, int exchanges) {
    ScriptedController plc;
    ReadWindow reader(plc.factory());
    WriteWindow writer(plc.factory());
    reader.show();
    writer.show();
    MessageBoxes boxes;
    QWidget* windows[] = {&reader, &writer};
    std::vector<Held> after;
    const auto began = Clock::now();
    for (int i = 0; i < exchanges; ++i) {
        plcsim::Behaviour b = plcsim::faulty(Fault::none, 0, {}, false);
        b.answer = freshOddAnswer(8);
        plc.setBehaviour(b);
        named<QPushButton>(*windows[i % 2], "Command1")->click();
        QCoreApplication::processEvents(); // the answer painted
        after.push_back(held());
    }
    const double seconds = duration<double>(Clock::now() - began).count();

    // Flat: over the last tenth, memory within 2 MiB of the median of the whole run, and no
    // descriptor or thread more than its median (what earlier figures left may still be ending
    // when the soak begins).
    std::vector<double> memory, descriptors, threads;
    for (const Held& h : after) {
        memory.push_back(h.residentMiB);
        descriptors.push_back(h.descriptors);
        threads.push_back(h.threads);
    }
    const double middle = median(memory);
    const std::size_t lastFrom = after.size() - after.size() / 10;
    double furthest = 0;
    int mostDescriptors = 0, mostThreads = 0;
    for (std::size_t i = lastFrom; i < after.size(); ++i) {
        furthest = std::max(furthest, std::abs(after[i].residentMiB - middle));
        mostDescriptors = std::max(mostDescriptors, after[i].descriptors);
        mostThreads = std::max(mostThreads, after[i].threads);
    }
    const bool flat = furthest <= 2 && mostDescriptors <= median(descriptors) &&
                      mostThreads <= median(threads) && boxes.shown.empty();
    // Each answer: eight fresh odd characters; the windows take turns.
    const std::string name = "soak of " + std::to_string(exchanges) + " exchanges: ";
    const auto row = [&](const std::string& what, double value, const char* unit,
                         const std::string& target = "") {
        rows.push_back({name + what, value, unit, target});
    };
    row("memory (RSS) after the first", after.front().residentMiB, "MiB");
    row("memory (RSS), median", middle, "MiB");
    row("memory (RSS) after the last", after.back().residentMiB, "MiB");
    row("memory, last tenth: furthest from the median", furthest, "MiB", "at most 2 MiB");
    row("descriptors, median", median(descriptors), "");
    row("descriptors, last tenth: most", mostDescriptors, "", "no more than the median");
    row("threads, median", median(threads), "");
    row("threads, last tenth: most", mostThreads, "", "no more than the median");
    row("time per exchange", seconds * 1000 / exchanges, "ms");
    row(flat ? "flat (1) or not (0)" : "flat (1) or not (0): NOT FLAT", flat ? 1 : 0, "", "1");
}

// ---- A screen reader listening ---------------------------------------------------------------

// With accessibility on and every event read back as a screen reader reads it: the read window's
// display and the write window's receive display given a 4 MB answer, cleared, and given a short
// one; the longest the user interface could not react, and the peak memory over what it held
// before.
void screenReaderFigures(std::vector<Row>& rows) {
    plclink::test::readEveryAccessibleEvent();
    static QAccessible::UpdateHandler standIn = nullptr;
    standIn = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
        if (event->type() == QAccessible::TextInserted)
            sentToTheListener +=
                double(static_cast<QAccessibleTextInsertEvent*>(event)->textInserted().size());
        else if (event->type() == QAccessible::TextRemoved)
            sentToTheListener +=
                double(static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved().size());
        else if (event->type() == QAccessible::TextUpdated) {
            const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
            sentToTheListener +=
                double(update->textRemoved().size() + update->textInserted().size());
        } else if (event->type() == QAccessible::DescriptionChanged ||
                   event->type() == QAccessible::ObjectShow) {
            if (QAccessibleInterface* source = event->accessibleInterface())
                sentToTheListener += double(source->text(QAccessible::Description).size());
        }
        standIn(event);
    });
    // Floods as the line brings them, of about 4 M characters and of about 39 M.
    for (const seconds length : {seconds(brief ? 1 : 3), seconds(brief ? 3 : 30)}) {
        for (const auto& [window, f] :
             {std::pair{"read window", flood<ReadWindow, DisplayLine>("TextRcvData", length)},
              std::pair{"write window", flood<WriteWindow, DisplayLabel>("Label2", length)}}) {
            char name[160];
            std::snprintf(name, sizeof name, "screen reader on, flood of %.1f M characters, %s: ",
                          f.shownCharacters / 1e6, window);
            rows.push_back({name + std::string("longest stall during the flood"), f.stallDuringMs,
                            "ms", "at most 100 ms"});
            rows.push_back({name + std::string("longest stall after the ETX"), f.stallAfterEtxMs,
                            "ms", "at most 16 ms (a frame at 60 Hz)"});
            rows.push_back(
                {name + std::string("longest stall in the 300 ms after the answer shown"),
                 f.stallAfterShownMs, "ms", "at most 16 ms"});
            rows.push_back({name + std::string("answer on screen after the ETX"), f.shownAfterEtxMs,
                            "ms", "at most 200 ms"});
            rows.push_back({name + std::string("characters sent per character shown"),
                            f.sentPerShown, "", "at most 1.1"});
            rows.push_back({name + std::string("peak memory over idle per character shown"),
                            f.peakBytesPerCharacter, "B", "at most 2.5 B"});
        }
    }
    const std::string answer = "\006" + std::string(4'000'000, 'A') + "\200\003";
    const std::string texts[] = {answer, "", "\00600R06\003"};
    Turns turns;
    {
        ReadWindow reader;
        reader.show();
        QCoreApplication::processEvents();
        const double idle = statusMiB("VmRSS");
        resetPeakMemory();
        const auto began = Clock::now();
        for (const std::string& text : texts) {
            reader.receiveDisplay->setText(plclink::decoded(text));
            const auto until =
                Clock::now() + 300ms; // past the pause before a screen reader is told
            while (Clock::now() < until)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const std::string name =
            "screen reader on, read window, 4 MB answer shown, cleared, replaced: ";
        rows.push_back({name + "longest stall", turns.longestGapMs(began, Clock::now()), "ms",
                        "at most 500 ms"});
        rows.push_back(
            {name + "peak memory over idle", statusMiB("VmHWM") - idle, "MiB", "at most 200 MiB"});
    }
    {
        WriteWindow writer;
        writer.show();
        QCoreApplication::processEvents();
        const double idle = statusMiB("VmRSS");
        resetPeakMemory();
        const auto began = Clock::now();
        for (const std::string& text : texts) {
            writer.receiveDisplay->setText(text);
            // A screen reader reads the label's text when it hears that it changed.
            const auto until = Clock::now() + 300ms;
            while (Clock::now() < until)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        const std::string name =
            "screen reader on, write window, 4 MB answer shown, cleared, replaced: ";
        rows.push_back({name + "longest stall", turns.longestGapMs(began, Clock::now()), "ms",
                        "at most 500 ms"});
        rows.push_back(
            {name + "peak memory over idle", statusMiB("VmHWM") - idle, "MiB", "at most 200 MiB"});
    }
}

// The start-up probe: the program's start as main() does it, then the peak memory once the main
// window is on screen.
int startUpProbe(int argc, char** argv) {
    QApplication app(argc, argv);
    setProgramIdentity();
    MainWindow main;
    main.show();
    QTimer::singleShot(0, [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%ld\n", usage.ru_maxrss);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}

// Runs the probe as a process of its own: wall time from starting it to its main window shown,
// and its peak memory in MiB.
std::pair<double, double> startUp(const QString& self) {
    QProcess probe;
    const auto started = Clock::now();
    probe.start(self, {"--start-up-probe"});
    probe.waitForReadyRead(10000);
    const double ms = msSince(started);
    const double mib = probe.readAll().trimmed().toDouble() / 1024.0;
    probe.waitForFinished();
    return {ms, mib};
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--start-up-probe")
        return startUpProbe(argc, argv);
    QApplication app(argc, argv);
    const std::vector<std::string> options(argv + 1, argv + argc);
    const auto given = [&](const char* option) {
        return std::find(options.cbegin(), options.cend(), option) != options.cend();
    };
    brief = given("--short");
    if (given("--floods")) {
        std::vector<Row> rows;
        floodFigures(rows);
        screenReaderFigures(rows);
        print(rows);
        return 0;
    }
    // First, while this process is small: a child starts with its parent's peak memory.
    std::vector<double> startMs, peakMib;
    for (int i = 0; i < runs(5); ++i) {
        const auto [ms, mib] = startUp(QCoreApplication::applicationFilePath());
        startMs.push_back(ms);
        peakMib.push_back(mib);
    }

    linkFigures();
    std::vector<Row> rows;
    windowFigures(rows);
    longFrameFigures(rows);
    soak(rows, brief ? 300 : 10000);
    rows.push_back({"start-up: process start to main window shown (offscreen)", median(startMs),
                    "ms", "at most 300 ms"});
    rows.push_back({"start-up: peak memory", median(peakMib), "MiB", "at most 80 MiB"});
    // Last: the accessibility it turns on stays on.
    screenReaderFigures(rows);
    print(rows);
}
