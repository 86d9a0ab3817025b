#include "display_label.h"

#include "accessible_widgets.h"
#include "decoding.h"
#include "look.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace {

// The first guess of how many bytes fill a label; doubled until the layout reaches the bottom.
constexpr std::size_t firstGuess = 512;

// How many bytes the characters are made of at a time.
constexpr std::size_t decodedAtOnce = 64 * 1024;

// How often a screen reader is told of a change at most: an answer grows by a character a poll.
constexpr int announcePauseMs = 100;

} // namespace

DisplayLabel::DisplayLabel(QWidget* parent)
    : QFrame(parent) {
    plclink::accessible::install();
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setFocusPolicy(Qt::NoFocus);
}

void DisplayLabel::setText(std::string_view bytes) {
    // The waiting text comes again at every poll that brings nothing.
    if (!m_growing && m_bytes == bytes)
        return;
    m_growing = nullptr;
    m_bytes = bytes;
    replaced();
}

void DisplayLabel::append(std::string_view bytes) {
    if (m_growing) {
        m_bytes = *m_growing;
        m_growing = nullptr;
    }
    m_bytes += bytes;
    grown();
}

void DisplayLabel::showGrowing(const plclink::Bytes& growing) {
    if (m_growing != &growing) {
        m_growing = &growing;
        m_grownTo = growing.size();
        replaced();
    } else if (growing.size() != m_grownTo) {
        m_grownTo = growing.size();
        grown();
    }
}

void DisplayLabel::takeOver(plclink::Bytes& growing) {
    if (m_growing == &growing) {
        m_bytes.swap(growing);
        m_growing = nullptr;
    }
    growing.clear();
}

void DisplayLabel::replaced() {
    ++m_revision;
    m_characters = plclink::Characters();
    m_madeBytes = m_openByte = 0;
    m_openUnit = 0;
    relayout();
    announce();
}

void DisplayLabel::grown() {
    ++m_revision;
    // Text added below a filled label cannot be seen.
    if (!m_shown.filled())
        relayout();
    announce();
}

void DisplayLabel::announce() {
    if (m_announcing || !QAccessible::isActive())
        return;
    m_announcing = true;
    QTimer::singleShot(announcePauseMs, this, [this] {
        m_announcing = false;
        QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&changed);
    });
}

QString DisplayLabel::text() const {
    return plclink::decoded(bytes());
}

const plclink::Characters& DisplayLabel::characters() const {
    const std::string_view all = bytes();
    if (m_madeBytes == all.size())
        return m_characters;
    // decoded() decodes each sequence on its own, so pieces that part before a byte that
    // begins one decode as the whole would. The last three bytes may begin a character whose
    // other bytes are still to come: from the last such byte on, they are made again next time.
    std::size_t open = all.size();
    for (std::size_t back = 1; back <= 3 && back <= all.size(); ++back)
        if (static_cast<unsigned char>(all[all.size() - back]) >= 0xC0) {
            open = all.size() - back;
            break;
        }
    m_characters.replace(m_openUnit, m_characters.size() - m_openUnit, QStringView());
    // A piece at a time: a flood's bytes would otherwise be held in UTF-16 at once, beside them.
    for (std::size_t from = m_openByte; from < open;) {
        const std::size_t end = plclink::pieceEnd(all.substr(0, open), from, decodedAtOnce);
        m_characters.append(plclink::decoded(all.substr(from, end - from)));
        from = end;
    }
    m_openUnit = m_characters.size();
    m_openByte = open;
    m_characters.append(plclink::decoded(all.substr(open)));
    m_madeBytes = all.size();
    return m_characters;
}

QString DisplayLabel::textBeginning(qsizetype units) const {
    // Every whole character shows as a unit for at most three of its bytes, every odd byte as a
    // unit of its own; the last three bytes, which may cut a character, come after those units.
    const std::size_t take = 3 * std::size_t(std::max<qsizetype>(units, 0)) + 3;
    return plclink::decoded(std::string_view(bytes()).substr(0, take));
}

QRect DisplayLabel::characterRect(int index) const {
    const QRectF room = m_shown.characterRect(index);
    return room.isEmpty() ? QRect() : room.translated(contentsRect().topLeft()).toAlignedRect();
}

void DisplayLabel::relayout() {
    const QRectF area = contentsRect();
    for (std::size_t take = firstGuess;; take *= 2) {
        take = std::min(take, bytes().size());
        // A line starting below the bottom edge holds the cut end of a too-short guess, if any.
        m_shown.layout(plclink::decoded(std::string_view(bytes()).substr(0, take)), font(),
                       area.width(), area.height());
        if (m_shown.filled() || take == bytes().size())
            break;
    }
    update();
}

void DisplayLabel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setClipRect(area);
    m_shown.draw(painter, area.topLeft(), palette().color(QPalette::WindowText));
}

void DisplayLabel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    relayout();
}

void DisplayLabel::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}
