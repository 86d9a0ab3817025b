#include "controls.h"

#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionGroupBox>

namespace plclink::controls {

namespace {

// A button that Enter and the keypad's Enter press as Space does, as operators expect of the
// button that has the focus.
class Button : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !event->isAutoRepeat() &&
            (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

// How far below the top of the rectangle it is given the style draws a frame's top edge: some
// styles keep room above it for a caption of the font's full height.
int topEdgeOffset(const QStyleOptionFrame& frame, const QWidget* widget) {
    QImage probe(frame.rect.size(), QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    QStyleOptionFrame at = frame;
    at.rect = probe.rect();
    QPainter painter(&probe);
    widget->style()->drawPrimitive(QStyle::PE_FrameGroupBox, &at, &painter, widget);
    painter.end();
    for (int y = 0; y < probe.height(); ++y)
        if (qAlpha(probe.pixel(probe.width() / 2, y)) > 0)
            return y;
    return 0;
}

// A frame whose caption fits in the room that the form leaves above the frame's controls: the
// caption's letters, not its line with the font's full leading, are centred in that room, and so
// is the frame's top edge behind them.
class Frame : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (title().isEmpty())
            return QGroupBox::paintEvent(event);
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        // Above the window's top edge nothing shows; below the first control nothing of the caption
        // may go.
        const int visibleTop = std::max(0, -y());
        const int room = childrenRect().isEmpty() ? height() : childrenRect().top();
        const QFontMetricsF metrics(font());
        const QRectF ink = metrics.tightBoundingRect(title());
        const qreal baseline =
            std::round(visibleTop + (room - visibleTop - ink.height()) / 2 - ink.top());
        const QRect label =
            style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
        const qreal middle = baseline + ink.top() + ink.height() / 2;

        QPainter painter(this);
        QStyleOptionFrame frame;
        frame.QStyleOption::operator=(option);
        frame.features = option.features;
        frame.lineWidth = option.lineWidth;
        frame.midLineWidth = option.midLineWidth;
        frame.rect = rect();
        frame.rect.adjust(0, int(middle) - topEdgeOffset(frame, this), 0, 0);
        style()->drawPrimitive(QStyle::PE_FrameGroupBox, &frame, &painter, this);

        const qreal left = label.left();
        const qreal width = metrics.horizontalAdvance(title());
        painter.fillRect(QRectF(left - 2, visibleTop, width + 4, room - visibleTop),
                         palette().color(QPalette::Window));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QPointF(left, baseline), title());
    }
};

} // namespace

QPushButton* button(QWidget* parent, const char* name, const char* caption, const char* toolTip,
                    const QRect& geometry, const QFont& font) {
    auto* b = new Button(caption, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    b->setToolTip(toolTip);
    b->setFont(font);
    return b;
}

QGroupBox* frame(QWidget* parent, const char* name, const char* caption, const QRect& geometry) {
    auto* f = new Frame(caption, parent);
    f->setObjectName(name);
    f->setGeometry(geometry);
    return f;
}

} // namespace plclink::controls
