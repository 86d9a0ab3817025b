#pragma once

#include <QFont>
#include <QRect>

class QGroupBox;
class QPushButton;
class QWidget;

// The controls both operator windows are made of, named as their forms name them.
namespace plclink::controls {

QPushButton* button(QWidget* parent, const char* name, const char* caption, const char* toolTip,
                    const QRect& geometry, const QFont& font);
QGroupBox* frame(QWidget* parent, const char* name, const char* caption, const QRect& geometry);

// A request button's caption and tool tip.
struct Request {
    const char* caption;
    const char* toolTip;
};

} // namespace plclink::controls
