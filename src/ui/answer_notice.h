#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <functional>

// Tells a screen reader that an answer has come, wherever the operator's focus is. A screen reader
// speaks what changes in a display only while the display has the focus, and an operator who has
// just pressed a request button is still on the button. The notice is never drawn: to a screen
// reader it is a notification that appears, named by the caption of the display the answer is
// shown in, its description the answer's beginning as that display is read (SpokenText).
class AnswerNotice : public QWidget {
public:
    AnswerNotice(const QString& caption, QWidget* parent);

    // The answer as its display shows it, at least its first `units` UTF-16 units, asked for only
    // while a screen reader listens: a label holds its answer as bytes, and decoding the whole of
    // a flood takes a while and the memory of its text. Units past the first `units` go untold.
    void tell(const std::function<QString(qsizetype units)>& answer);
    // Words of the program's own about the display, told the same way: that it was cleared, that
    // a request waits for its answer.
    void say(const QString& words);

    // How long a request waits before the wait is told: an answer that comes sooner is told
    // alone, as a sighted operator sees the waiting text only flash.
    static constexpr int toldWaitAfterMs = 250;
};

// One request's wait, told through a notice once, when it has lasted toldWaitAfterMs.
class ToldWait {
public:
    explicit ToldWait(AnswerNotice& notice)
        : m_notice(notice) {
        m_since.start();
    }
    // At a poll that brought nothing: says `words` if the wait has lasted so long, the first time.
    void stillWaiting(const QString& words) {
        if (!m_told && m_since.elapsed() >= AnswerNotice::toldWaitAfterMs) {
            m_told = true;
            m_notice.say(words);
        }
    }

private:
    AnswerNotice& m_notice;
    QElapsedTimer m_since;
    bool m_told = false;
};
