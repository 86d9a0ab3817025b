/*
 * Converts twips to pixels, builds the shared font, and colours or centres widgets. Rectangles and
 * sizes go through twips(), which asks the primary screen for its resolution at each call, so the
 * application object must exist first. The colour functions alter a copy of the widget's palette
 * and set it back, which keeps its other roles.
 */
#include "look.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QWidget>

namespace plclink::look {

int twips(int t) {
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    // At 96 dpi, 120 twips give 120 * 96 / 1440 = 8 pixels.
    return qRound(t * dpi / 1440.0);
}

QRect twipsRect(int left, int top, int width, int height) {
    return {twips(left), twips(top), twips(width), twips(height)};
}

QSize twipsSize(int width, int height) {
    return {twips(width), twips(height)};
}

QFont dotum(qreal points, int weight) {
    // Faces that stand in for "돋움체" where it is missing, Korean fixed-pitch ones first.
    static const QStringList families = [] {
        const QStringList faces{"DotumChe", "NanumGothicCoding", "Noto Sans Mono CJK KR",
                                "Noto Sans CJK KR", "UnDotum"};
        // Runs once, at the first call, so the substitutes are not appended again for each font.
        QFont::insertSubstitutions("돋움체", faces);
        return QStringList{"돋움체"} + faces;
    }();
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(points);
    font.setWeight(weight >= bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

void setColours(QWidget* w, const QColor& text, const QColor& background) {
    QPalette p = w->palette();
    // Labels usually paint with Window and text boxes with Base, so both are set.
    for (auto role : {QPalette::Window, QPalette::Base})
        p.setColor(role, background);
    for (auto role : {QPalette::WindowText, QPalette::Text})
        p.setColor(role, text);
    w->setPalette(p);
    // Without this a plain child widget would let its parent show through.
    w->setAutoFillBackground(true);
}

void setTextColour(QWidget* w, const QColor& text) {
    QPalette p = w->palette();
    for (auto role : {QPalette::WindowText, QPalette::Text})
        p.setColor(role, text);
    w->setPalette(p);
}

void centre(QWidget* window) {
    const QRect area = window->parentWidget() ? window->parentWidget()->rect()
                                              : window->screen()->availableGeometry();
    QRect frame = window->frameGeometry();
    frame.moveCenter(area.center());
    window->move(frame.topLeft());
}

} // namespace plclink::look
