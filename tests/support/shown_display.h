#pragma once

#include "display_line.h"
#include "look.h"

// The read window's display as the window has it: its size and font, on screen, with the focus.
struct ShownDisplay {
    DisplayLine line;

    ShownDisplay() {
        line.resize(265, 313);
        line.setFont(plclink::look::dotum(9.75, plclink::look::bold));
        line.show();
        line.setFocus();
    }
};
