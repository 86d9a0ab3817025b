/*
 * Puts words into the widget's accessible description, raises a show event for it and passes the
 * same words to the system notice; with no screen reader active it does nothing.
 */
#include "answer_notice.h"

#include "accessible_widgets.h"
#include "characters.h"
#include "system_notice.h"

#include <QAccessible>

AnswerNotice::AnswerNotice(const QString& caption, QWidget* parent)
    : QWidget(parent) {
    plclink::accessible::install();
    setObjectName("answerNotice");
    setAccessibleName(caption);
    // An explicit hide keeps Qt from showing this child when its parent is shown.
    hide();
}

void AnswerNotice::tell(const std::function<QString(qsizetype units)>& answer) {
    if (!QAccessible::isActive())
        return;
    // Told by its beginning: the display holds the rest.
    setAccessibleDescription(
        plclink::Characters(answer(plclink::toldAtOnce + 1)).spokenBeginning(plclink::toldAtOnce));
    QAccessibleEvent appeared(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&appeared);
    plclink::systemNotice::tell(this, accessibleDescription());
}

void AnswerNotice::say(const QString& words) {
    if (!QAccessible::isActive())
        return;
    // Set before the event, since a listener may read the description while handling it.
    setAccessibleDescription(words);
    QAccessibleEvent appeared(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&appeared);
    plclink::systemNotice::tell(this, words);
}
