#pragma once

#include "bytes.h"
#include "characters.h"
#include "decoding.h"
#include "shown_text.h"

#include <QFrame>

#include <string_view>

// A label of fixed size with a single-line border that shows a frame or an answer: its text starts
// at the top left, runs left to right in the order it came, wraps at any character and is clipped
// at the bottom; the operator can neither edit nor select it. Only the beginning that fits is laid
// out, so replacing a long text costs no more than replacing a short one. A screen reader reads it
// as static text named by the caption of its frame, its description what it shows.
class DisplayLabel : public QFrame {
public:
    explicit DisplayLabel(QWidget* parent = nullptr);

    // The characters shown, as bytes; drawn as decoded() draws them.
    void setText(std::string_view bytes);
    void append(std::string_view bytes);
    void clear() { setText({}); }

    // Shows `growing`, which lives elsewhere and only grows, as it is at every call: the answer an
    // exchange is receiving, which the label then holds no copy of. The caller keeps it alive
    // until the label is given another text or takes it over.
    void showGrowing(const plclink::Bytes& growing);
    // If the label shows `growing`, its bytes become the label's own; `growing` is left empty.
    void takeOver(plclink::Bytes& growing);

    const plclink::Bytes& bytes() const { return m_growing ? *m_growing : m_bytes; }
    QString text() const;
    // The beginning of text(), at least its first `units` UTF-16 units (all of it when shorter);
    // the units past those may be a character that the beginning cuts, shown as odd bytes.
    QString textBeginning(qsizetype units) const;
    // The characters of text(), made from the bytes that came since they were last asked for.
    const plclink::Characters& characters() const;
    // Where character `index` of text() is drawn, in the label's coordinates, and the line drawn
    // that holds it, [first, second); empty, and {-1, -1}, for a character cut off at the bottom.
    QRect characterRect(int index) const;
    std::pair<int, int> lineAt(int index) const { return m_shown.lineAt(index); }
    // The characters drawn: those before this position.
    int shownSize() const { return m_shown.shownSize(); }
    // Changes with every change of the text, so that a writer can tell whether the label still
    // holds what it last put there.
    quint64 revision() const { return m_revision; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Shows a text that is not the one before, or the one before grown.
    void replaced();
    void grown();
    void relayout();
    // Tells a screen reader that the text changed, once for a burst of changes.
    void announce();

    plclink::Bytes m_bytes;
    const plclink::Bytes* m_growing = nullptr; // shown instead of m_bytes
    std::size_t m_grownTo = 0;                 // its size when last shown
    // The characters of the bytes up to m_madeBytes; those from m_openByte on, which may be the
    // beginning of a character still to come, start at m_openUnit.
    mutable plclink::Characters m_characters;
    mutable std::size_t m_madeBytes = 0;
    mutable std::size_t m_openByte = 0;
    mutable int m_openUnit = 0;
    quint64 m_revision = 0;
    bool m_announcing = false;
    ShownText m_shown;
};
