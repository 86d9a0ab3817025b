#pragma once

// Readable failure messages for the bytes an exchange receives.

#include "bytes.h"
#include "std_strings.h"

namespace QTest {

template <> inline char* toString(const plclink::Bytes& bytes) {
    return toString(std::string(std::string_view(bytes)));
}

} // namespace QTest
