#pragma once

#include <QString>

// The characters of a display's text as the display draws them, which is what every caret,
// selection, step and box of a display keeps whole: a mark (look::markName(), or a combining
// character with no base to sit on, or beyond the few drawn on one base), or a cluster of a base
// and what is drawn on it. The clusters are the text's graphemes once each mark stands in as a
// character of its own, so that a mark never joins the character before or after it.
//
// Whether a character starts at a position is decided by the few characters around it; only
// where the text joins more (a long syllable of jamo, a row of flags) is more of it looked at, as
// far as the join goes, so a text of millions of characters costs no more than a short one.
namespace plclink::characters {

// Decides, code point by code point, which of a text's code points are drawn as marks.
class Marking {
public:
    // At the start of a text.
    Marking() = default;
    // At `position` of `text` (a code point's start), as if all before it had been seen.
    Marking(const QString& text, int position);
    // The name of the mark the next code point, `c`, is drawn as, or "" if it is drawn itself.
    QString next(char32_t c);

private:
    bool m_base = false; // the code point before is drawn itself
    int m_stacked = 0;   // combining characters drawn on it
};

// The start of the character that holds `position` (clamped to the text).
int start(const QString& text, int position);
// The start of the character after, or before, the one that holds `position`; the text's end or
// start where there is none.
int next(const QString& text, int position);
int previous(const QString& text, int position);

} // namespace plclink::characters
