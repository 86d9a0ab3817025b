#pragma once

// Tells the toolkit who the program is: its name, its desktop entry (plclink.desktop) and the icon
// that every one of its windows shows.
void setProgramIdentity();
