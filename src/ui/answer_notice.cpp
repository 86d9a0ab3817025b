#include "answer_notice.h"

#include "accessible_widgets.h"
#include "characters.h"

#include <QAccessible>

namespace {

// How much of an answer is told at most, in the display's UTF-16 units: the whole of every
// answer a request brings, and not hours of speech for a flood; the display holds the rest.
constexpr int toldAtMost = 512;

} // namespace

AnswerNotice::AnswerNotice(const QString& caption, QWidget* parent)
    : QWidget(parent) {
    plclink::accessible::install();
    setObjectName("answerNotice");
    setAccessibleName(caption);
    hide();
}

void AnswerNotice::tell(const std::function<QString(qsizetype units)>& answer) {
    if (!QAccessible::isActive())
        return;
    const plclink::Characters shown(answer(toldAtMost + 1));
    if (shown.size() <= toldAtMost)
        setAccessibleDescription(shown.spoken());
    else
        setAccessibleDescription(
            shown.spoken(0, shown.spokenUnit(shown.previous(shown.start(toldAtMost))).second) +
            " …");
    QAccessibleEvent appeared(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&appeared);
}
