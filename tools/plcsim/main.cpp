// A simulated controller on a pseudo-terminal, to try the program without hardware:
//   plcsim [--link PATH] [--unpaced] [--reads-at-line-speed | --deaf] [--commands]
//          [--silent | --flood | --trickle MS | --stop-after N | --trailing TEXT | --refuse CODE |
//           --answer HEX]
// --answer sends the bytes HEX (two hex digits each, e.g. 06C28503) in answer to every request.
// --reads-at-line-speed takes the line's characters as a UART at 9600 baud does, --deaf takes
// none. --commands takes commands from standard input, a line each, and answers each on standard
// output: "babble N" sends N characters "S" at once, unasked ("babbled N"); "reading at-once",
// "reading at-line-speed" and "reading nothing" change how the line is read ("reading ...").
// It prints the terminal's path (and makes PATH a link to it), then answers until interrupted.

#include "controller.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t quit = 0;

void onSignal(int) {
    quit = 1;
}

// Carries out the commands of standard input until it ends or a signal asks to quit.
void obey(plcsim::Controller& controller) {
    std::string line;
    while (!quit) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // A signal that comes just before the wait is seen at its end.
        if (::poll(&p, 1, 100) <= 0)
            continue;
        if (!std::getline(std::cin, line))
            return;
        std::istringstream words(line);
        std::string command, argument;
        words >> command >> argument;
        static const std::map<std::string, plcsim::Behaviour::Reading> readings{
            {"at-once", plcsim::Behaviour::Reading::atOnce},
            {"at-line-speed", plcsim::Behaviour::Reading::lineSpeed},
            {"nothing", plcsim::Behaviour::Reading::never}};
        const std::size_t n = std::strtoull(argument.c_str(), nullptr, 10);
        if (command == "babble" && !argument.empty() &&
            argument.find_first_not_of("0123456789") == std::string::npos && n <= 1000000) {
            controller.babble(std::string(n, 'S'));
            std::cout << "babbled " << n << std::endl;
        } else if (command == "reading" && readings.contains(argument)) {
            controller.setReading(readings.at(argument));
            std::cout << line << std::endl;
        } else {
            std::cout << "unknown command: " << line << std::endl;
        }
    }
}

int usage() {
    std::cerr << "usage: plcsim [--link PATH] [--unpaced] [--reads-at-line-speed | --deaf] "
                 "[--commands] [--silent | --flood | --trickle MS | --stop-after N | "
                 "--trailing TEXT | --refuse CODE | --answer HEX]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string link;
    plcsim::Behaviour behaviour;
    bool commands = false;
    using F = plcsim::Behaviour::Fault;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--link" && hasValue) {
            link = argv[++i];
        } else if (arg == "--unpaced") {
            behaviour.paced = false;
        } else if (arg == "--reads-at-line-speed") {
            behaviour.reading = plcsim::Behaviour::Reading::lineSpeed;
        } else if (arg == "--deaf") {
            behaviour.reading = plcsim::Behaviour::Reading::never;
        } else if (arg == "--commands") {
            commands = true;
        } else if (arg == "--silent") {
            behaviour.fault = F::silent;
        } else if (arg == "--flood") {
            behaviour.fault = F::flood;
        } else if (arg == "--trickle" && hasValue) {
            behaviour.fault = F::trickle;
            behaviour.interval = std::chrono::milliseconds(std::atoi(argv[++i]));
        } else if (arg == "--trailing" && hasValue) {
            behaviour.fault = F::trailing;
            behaviour.extra = argv[++i];
        } else if (arg == "--refuse" && hasValue) {
            behaviour.refusal = argv[++i];
        } else if (arg == "--answer" && hasValue) {
            const std::string hex = argv[++i];
            if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdefABCDEF") != hex.npos)
                return usage();
            std::string bytes;
            for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
                bytes += char(std::stoi(hex.substr(k, 2), nullptr, 16));
            behaviour.answer = bytes;
        } else if (arg == "--stop-after" && hasValue) {
            behaviour.fault = F::stopAfter;
            behaviour.count = static_cast<std::size_t>(std::atoll(argv[++i]));
        } else {
            return usage();
        }
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    try {
        plcsim::Controller controller(link, behaviour);
        std::cout << controller.devicePath() << std::endl;
        if (commands)
            obey(controller);
        while (!quit)
            ::pause();
    } catch (const std::exception& e) {
        std::cerr << "plcsim: " << e.what() << '\n';
        return 1;
    }
}
