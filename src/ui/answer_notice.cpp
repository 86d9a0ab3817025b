#include "answer_notice.h"

#include "accessible_widgets.h"
#include "characters.h"
#include "spoken_text.h"
#include "system_notice.h"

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
    const QString shown = answer(toldAtMost + 1);
    if (shown.size() <= toldAtMost)
        setAccessibleDescription(SpokenText(shown).text());
    else
        setAccessibleDescription(
            SpokenText(QStringView(shown).left(plclink::characters::start(shown, toldAtMost)))
                .text() +
            " …");
    QAccessibleEvent appeared(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&appeared);
    plclink::systemNotice::tell(this, accessibleDescription());
}
