#pragma once

// The words of failures that differ from one system to the next, for failure_text.cpp; the build
// picks one implementation (failure_words_posix.cpp, failure_words_win.cpp).

#include "comm_error.h"

#include <QString>

#include <string>
#include <vector>

namespace plclink::failure_words {

// What to do about the failure `f`, in this system's terms; "" where its cause's words say all.
QString advice(const FailureFacts& f);

// True where the system's reason says something that the words of `f`'s cause do not.
bool reasonTold(const FailureFacts& f);

// Shared by every system's words (failure_text.cpp).

// A fact as it fills a translated sentence.
QString fromStd(const std::string& text);

// "a, b (the system console), c": the console marked, which is no line to a controller.
QString joined(const std::vector<std::string>& ports, const std::vector<std::string>& consoles);

// The system's serial ports that an operator could take for port 1 instead of the failed device.
std::vector<std::string> otherPorts(const FailureFacts& f);

// How to reach a controller when port 1 has no line: an adapter, or the first of `others` pinned.
QString takeAnother(const std::vector<std::string>& others);

} // namespace plclink::failure_words
