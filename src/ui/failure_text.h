#pragma once

#include "comm_error.h"

#include <QCoreApplication>
#include <QString>

namespace plclink {

// The description that the error report shows for a failure of the serial port control: the
// number's own description, then in parentheses what was found and what the operator can do about
// it, in the terms of the system the program runs on and in the operator's language.
QString failureDescription(std::int32_t number, const FailureFacts& facts);

// The context of the failures' words in the translations.
class FailureText {
    Q_DECLARE_TR_FUNCTIONS(FailureText)
};

} // namespace plclink
