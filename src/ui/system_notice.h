#pragma once

// What a screen reader of the system's own is told beside the toolkit's accessibility bridge,
// where that bridge has no way to tell it; one file per system (system_notice_posix.cpp,
// system_notice_win.cpp).

#include <QString>

class QWidget;

namespace plclink::systemNotice {

// Tells the screen readers that `text` has come in `window`, wherever the operator's focus is.
// On Windows: UI Automation's notification event, which Narrator and NVDA speak, where the system
// has it (Windows 10 1709 and later; the toolkit's bridge has none), found at run time, so that a
// system without it goes on as before. Elsewhere the toolkit's bridge tells it, and this does
// nothing.
void tell(QWidget* window, const QString& text);

} // namespace plclink::systemNotice
