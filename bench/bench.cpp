// Speed figures of the link, each the median of several runs, printed as a table.

#include "controller.h"
#include "exchange.h"
#include "exchange_runner.h"
#include "frames.h"
#include "memory.h"
#include "message_boxes.h"
#include "read_window.h"
#include "serial_control.h"
#include "write_window.h"

#include "identity.h"
#include "main_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono;
using Fault = plcsim::Behaviour::Fault;

namespace {

struct Row {
    std::string figure;
    double median;
    std::string unit;
    std::string target;
    std::string reference;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Processor time of the user-interface thread, which runs the exchange; the simulated controller's
// thread is not the program's.
nanoseconds cpuTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return seconds(t.tv_sec) + nanoseconds(t.tv_nsec);
}

// One exchange of `frame` on a real serial control against `plc`, as a window runs it; returns the
// wall time from the frame sent to the exchange's end and the processor time used meanwhile.
struct Timing {
    double wallMs;
    double cpuMs;
};

Timing exchangeOnce(plcsim::Controller& plc, const std::string& frame) {
    plclink::SerialControl port(plclink::PortDevices::platform().withPort(1, plc.devicePath()));
    std::string buffer, last;
    steady_clock::time_point sent{}, ended{};
    nanoseconds cpuAtSend{}, cpuAtEnd{};
    const auto end = [&] {
        ended = steady_clock::now();
        cpuAtEnd = cpuTime();
    };
    plclink::ExchangeEvents events;
    events.frameSent = [&](const std::string&) {
        sent = steady_clock::now();
        cpuAtSend = cpuTime();
    };
    events.timeOut = end;
    events.answerComplete = [&](std::string&) { end(); };
    events.error = [&](std::int32_t n) {
        std::fprintf(stderr, "exchange failed with %d\n", n);
        end();
    };
    const plclink::ProcessEvents processEvents = plclink::processEventsUntil;
    plclink::runExchange(port, frame, buffer, last, events, processEvents, {});
    return {duration<double, std::milli>(ended - sent).count(),
            duration<double, std::milli>(cpuAtEnd - cpuAtSend).count()};
}

std::vector<Timing> exchanges(plcsim::Controller& plc, const std::string& frame, int runs) {
    std::vector<Timing> t;
    for (int i = 0; i < runs; ++i)
        t.push_back(exchangeOnce(plc, frame));
    return t;
}

std::vector<double> wall(const std::vector<Timing>& t) {
    std::vector<double> v;
    for (const auto& x : t)
        v.push_back(x.wallMs);
    return v;
}

// The floor under the time-out's processor time: 1000 bare waits of 1 ms, as this machine's kernel
// wakes a thread.
double bareWaitsShare() {
    int master = -1, slave = -1;
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    const auto cpu0 = cpuTime();
    const auto wall0 = steady_clock::now();
    for (int i = 0; i < 1000; ++i) {
        pollfd p{slave, POLLIN, 0};
        ::poll(&p, 1, 1);
    }
    const double share = 100.0 * duration<double>(cpuTime() - cpu0).count() /
                         duration<double>(steady_clock::now() - wall0).count();
    ::close(master);
    ::close(slave);
    return share;
}

struct Flood {
    double charactersPerSecond;
    int repaints;
    bool clickTaken;
};

// A controller floods the answer to a click with 100,000 characters without ETX, as fast as the
// terminal takes them. The rate is that of the exchange taking them in, one a poll, as the window's
// display shows them (`received`); meanwhile a click on the clear button must be taken and the
// display repainted.
template <typename Window>
Flood flood(QWidget* (*displayOf)(Window&), std::size_t (*received)(Window&)) {
    QTemporaryDir dir;
    plcsim::Behaviour b = plcsim::faulty(Fault::flood, 0, {}, false);
    b.count = 100000;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString(), b);
    Window window(plclink::PortDevices::platform().withPort(1, plc.devicePath()));
    window.show();
    MessageBoxes boxes;
    QWidget* display = displayOf(window);

    int repaints = 0;
    struct PaintCounter : QObject {
        int* count;
        bool eventFilter(QObject*, QEvent* e) override {
            *count += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    counter.count = &repaints;
    display->installEventFilter(&counter);

    std::size_t firstSize = 0, lastSize = 0;
    steady_clock::time_point first{}, last{};
    bool clickTaken = false;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const std::size_t size = received(window);
        if (size > 0 && firstSize == 0) {
            firstSize = size;
            first = steady_clock::now();
        }
        if (size > lastSize) {
            lastSize = size;
            last = steady_clock::now();
        }
        if (size >= b.count / 2 && !clickTaken) {
            window.CmdScreenClear->click();
            clickTaken = true;
        }
    });
    sampler.start(1);
    window.Command[0]->click();
    display->removeEventFilter(&counter);
    return {double(lastSize - firstSize) / duration<double>(last - first).count(), repaints,
            clickTaken};
}

struct TimedFlood {
    double peakOverIdleMiB;
    double etxToEndMs;
};

// A controller floods the answer to a click for `length`, as fast as the terminal takes it, and
// then sends ETX: how much memory the program takes meanwhile beyond what it had idle, and how long
// after the ETX went out the exchange ends.
template <typename Window> TimedFlood timedFlood(seconds length) {
    QTemporaryDir dir;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString(),
                           plcsim::faulty(Fault::flood, 0, length, false));
    Window window(plclink::PortDevices::platform().withPort(1, plc.devicePath()));
    window.show();
    MessageBoxes boxes;
    const double idle = residentMiB();
    double peak = idle;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentMiB()); });
    sampler.start(20);
    window.Command[0]->click();
    const auto ended = steady_clock::now();
    const auto etx = plc.answerEnd();
    return {peak - idle, etx ? duration<double, std::milli>(ended - *etx).count() : -1};
}

// Delay of a 0 ms timer while the read window's exchange waits for a silent controller.
double uiLatencyP99() {
    QTemporaryDir dir;
    plcsim::Controller plc(dir.filePath("ttyPLC").toStdString(),
                           plcsim::faulty(Fault::silent, 0, {}, true));
    FRM읽기 window(plclink::PortDevices::platform().withPort(1, plc.devicePath()));
    window.show();
    MessageBoxes boxes;
    std::vector<double> delays;
    steady_clock::time_point posted;
    QObject context; // a timer still pending at the end goes with it
    std::function<void()> post = [&] {
        posted = steady_clock::now();
        QTimer::singleShot(0, &context, [&] {
            delays.push_back(duration<double, std::milli>(steady_clock::now() - posted).count());
            if (boxes.shown.empty())
                post();
        });
    };
    QTimer::singleShot(50, &context, post);
    window.Command[3]->click();
    std::sort(delays.begin(), delays.end());
    return delays.empty() ? -1 : delays[delays.size() * 99 / 100];
}

// The start-up probe: the program's start as main() does it, then the peak memory once the main
// window is on screen.
int startUpProbe(int argc, char** argv) {
    QApplication app(argc, argv);
    setProgramIdentity();
    MDIForm1 main;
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
    const auto started = steady_clock::now();
    probe.start(self, {"--start-up-probe"});
    probe.waitForReadyRead(10000);
    const double ms = duration<double, std::milli>(steady_clock::now() - started).count();
    const double mib = probe.readAll().trimmed().toDouble() / 1024.0;
    probe.waitForFinished();
    return {ms, mib};
}

void print(const std::vector<Row>& rows) {
    std::printf("%-72s %12s  %-16s %s\n", "figure", "median", "target", "reference");
    for (const auto& r : rows)
        std::printf("%-72s %9.3f %-3s %-16s %s\n", r.figure.c_str(), r.median, r.unit.c_str(),
                    r.target.c_str(), r.reference.c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--start-up-probe")
        return startUpProbe(argc, argv);
    QApplication app(argc, argv);
    // --short: each figure from one run and a flood of 3 s, so that CI sees the benchmark work.
    const bool brief = argc > 1 && std::string(argv[1]) == "--short";
    const auto runs = [brief](int n) { return brief ? 1 : n; };
    const seconds floodLength{brief ? 3 : 30};
    std::vector<Row> rows;
    // First, while this process is small: a child starts with its parent's peak memory.
    std::vector<double> startMs, peakMib;
    for (int i = 0; i < runs(5); ++i) {
        const auto [ms, mib] = startUp(QCoreApplication::applicationFilePath());
        startMs.push_back(ms);
        peakMib.push_back(mib);
    }

    const std::string read4 = plclink::frames::readRequest(4);

    {
        plcsim::Controller plc({}, plcsim::faulty(Fault::silent, 0, {}, true));
        const auto t = exchanges(plc, read4, runs(5));
        std::vector<double> cpuShare;
        for (const auto& x : t)
            cpuShare.push_back(100.0 * x.cpuMs / x.wallMs);
        rows.push_back({"time-out: frame sent to end of exchange, silent controller",
                        median(wall(t)) / 1000.0, "s", "0.95 to 1.3 s",
                        "1001 polls of about 1 ms; polling tools default to 0.5 to 1 s"});
        char reference[96];
        std::snprintf(reference, sizeof reference,
                      "an unpaced poll loop uses 100 %%; 1000 bare 1 ms waits use %.2f %%",
                      bareWaitsShare());
        rows.push_back({"processor time during the time-out, share of one core", median(cpuShare),
                        "%", "at most 2 %", reference});
    }
    {
        plcsim::Controller plc({}, plcsim::faulty(Fault::none, 0, {}, false));
        exchangeOnce(plc, read4);
        rows.push_back({"one exchange, read request 4, 20-character answer at once",
                        median(wall(exchanges(plc, read4, runs(21)))), "ms", "at most 2 ms",
                        "the pty's own round trip"});
    }
    {
        plcsim::Controller plc({}, plcsim::Behaviour{});
        // The controller paces its answer; the program's frame goes out at the terminal's speed.
        plcsim::Memory memory;
        const double lineMs = double(plcsim::answer(read4, memory).size()) * 10 * 1000.0 / 9600;
        std::vector<double> over;
        for (double w : wall(exchanges(plc, read4, runs(11))))
            over.push_back(w - lineMs);
        char reference[80];
        std::snprintf(reference, sizeof reference, "the answer's line time, %.1f ms", lineMs);
        rows.push_back({"the same at 9600-baud pacing, minus the answer's line time", median(over),
                        "ms", "at most 2 ms", reference});
    }
    rows.push_back({"UI latency while polling: delay of a 0 ms timer, 99th percentile",
                    uiLatencyP99(), "ms", "at most 5 ms", ""});
    const Flood read = flood<FRM읽기>([](FRM읽기& w) -> QWidget* { return w.TextRcvData; },
                                      [](FRM읽기& w) { return w.receiveBuffer.size(); });
    const Flood write = flood<FRM쓰기>([](FRM쓰기& w) -> QWidget* { return w.Label2; },
                                       [](FRM쓰기& w) { return w.Label2->bytes().size(); });
    for (const auto& [name, f] : {std::pair{"read", read}, std::pair{"write", write}}) {
        char reference[96];
        std::snprintf(reference, sizeof reference, "9600 baud carries 960; %d repaints, click %s",
                      f.repaints, f.clickTaken ? "taken" : "NOT taken");
        rows.push_back(
            {std::string("flood without ETX, 100,000 characters: characters a second, ") + name +
                 " window",
             f.charactersPerSecond, "/s", "at least 50,000", reference});
    }
    for (const auto& [name, f] : {std::pair{"read", timedFlood<FRM읽기>(floodLength)},
                                  std::pair{"write", timedFlood<FRM쓰기>(floodLength)}}) {
        const std::string flood = "flood of " + std::to_string(floodLength.count()) +
                                  " s, then ETX, " + name + " window: ";
        rows.push_back(
            {flood + "peak memory over idle", f.peakOverIdleMiB, "MiB", "at most 100 MiB", ""});
        rows.push_back(
            {flood + "from the ETX sent to the end", f.etxToEndMs, "ms", "at most 1000 ms", ""});
    }
    rows.push_back({"start-up: process start to main window shown (offscreen)", median(startMs),
                    "ms", "at most 300 ms", ""});
    rows.push_back({"start-up: peak memory", median(peakMib), "MiB", "at most 80 MiB", ""});
    print(rows);
}
