/*
 * Creates captioned, named and placed push buttons and group boxes for the windows; the parent
 * passed in owns each widget, so callers may keep the returned pointer but must not outlive the
 * parent with it.
 */
#include "controls.h"

#include <QGroupBox>
#include <QPushButton>

namespace plclink::controls {

QPushButton* button(QWidget* parent, const char* name, const char* caption, const char* toolTip,
                    const QRect& geometry, const QFont& font) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setGeometry(geometry);
    b->setToolTip(toolTip);
    b->setFont(font);
    return b;
}

QGroupBox* frame(QWidget* parent, const char* name, const char* caption, const QRect& geometry) {
    auto* f = new QGroupBox(caption, parent);
    f->setObjectName(name);
    f->setGeometry(geometry);
    return f;
}

} // namespace plclink::controls
