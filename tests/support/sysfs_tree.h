#pragma once

// A made-up sysfs tree, as a board or a PC shows its serial devices to the program.

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

// The ttys of class/tty, each with the UART type that its "type" file holds ("" for none, as a
// USB adapter has), and what class/tty/console/active holds (no such file if "").
struct Sysfs {
    std::vector<std::pair<std::string, std::string>> ttys;
    std::string console;

    void writeTo(const std::filesystem::path& root) const {
        const std::filesystem::path classes = root / "class/tty";
        std::filesystem::create_directories(classes);
        for (const auto& [name, type] : ttys) {
            std::filesystem::create_directories(classes / name);
            if (!type.empty())
                std::ofstream(classes / name / "type") << type << '\n';
        }
        if (!console.empty()) {
            std::filesystem::create_directories(classes / "console");
            std::ofstream(classes / "console/active") << console << '\n';
        }
    }
};
