#include "system_notice.h"

namespace plclink::systemNotice {

// The answer's notification on the accessibility bus is the toolkit's (AnswerNotice).
void tell(QWidget*, const QString&) {}

} // namespace plclink::systemNotice
