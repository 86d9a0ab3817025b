// A simulated controller on a pseudo-terminal, to try the program without hardware:
//   plcsim [--link PATH] [--unpaced] [--silent | --flood | --trickle MS | --stop-after N |
//           --trailing TEXT | --refuse CODE | --answer HEX]
// --answer sends the bytes HEX (two hex digits each, e.g. 06C28503) in answer to every request.
// It prints the terminal's path (and makes PATH a link to it), then answers until interrupted.

#include "controller.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t quit = 0;

void onSignal(int) {
    quit = 1;
}

int usage() {
    std::cerr << "usage: plcsim [--link PATH] [--unpaced] [--silent | --flood | --trickle MS | "
                 "--stop-after N | --trailing TEXT | --refuse CODE | --answer HEX]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string link;
    plcsim::Behaviour behaviour;
    using F = plcsim::Behaviour::Fault;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--link" && hasValue) {
            link = argv[++i];
        } else if (arg == "--unpaced") {
            behaviour.paced = false;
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
        while (!quit)
            ::pause();
    } catch (const std::exception& e) {
        std::cerr << "plcsim: " << e.what() << '\n';
        return 1;
    }
}
