#pragma once

// What the tests of the serial control and of the lock dance share: the error an operation raised
// as the error report describes it, and the files of a lock folder.

#include "comm_error.h"
#include "failure_text.h"

#include <QtGlobal>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

// Runs `operation` and returns the error it raised, as the error report describes it.
inline std::pair<std::int32_t, std::string> raised(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const plclink::CommError& e) {
        return {e.number(), plclink::failureDescription(e.number(), e.facts()).toStdString()};
    }
    return {0, "no error raised"};
}

inline std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A lock file in the FHS form, as lockdev and uucp write it.
inline std::string fhsLock(qint64 pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%10lld\n", static_cast<long long>(pid));
    return text;
}
