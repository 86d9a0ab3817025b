#pragma once

// What a screen reader reads and asks of the program's own text widgets: the read window's
// display, the write window's labels and the data boxes. Every text query answers from the text
// around its offset, at once, for texts of millions of characters; the displays are read as the
// operator sees them (SpokenText).
namespace plclink::accessible {

// Puts the interfaces in place for every such widget; each widget's maker calls it, and the first
// call does it.
void install();

} // namespace plclink::accessible
