// Both windows end to end: a click on a request button, the frame to the simulated controller, its
// answer of any bytes back (ended by ETX, so that the exchange completes, unless the line hangs up
// before it) into the window's display; the write window's frame carries data boxes of any text.
// Input: exchanges one after another, each: which window and button, the data texts for the write
// window, the answer, whether and where the line hangs up.

#include "widgets.h"

#include "comm_error.h"
#include "decoding.h"
#include "frames.h"
#include "look.h"
#include "message_boxes.h"
#include "read_window.h"
#include "scripted_controller.h"
#include "write_window.h"

#include <QLineEdit>
#include <QPushButton>

#include <fuzzer/FuzzedDataProvider.h>

using namespace plclink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept to the end of the run, as the application is.
    static ScriptedController controller;
    static ReadWindow& reader = *new ReadWindow(controller.factory());
    static WriteWindow& writer = *new WriteWindow(controller.factory());
    static MessageBoxes& boxes = *new MessageBoxes;
    static bool shown = (reader.show(), writer.show(), true);
    (void)shown;

    FuzzedDataProvider input(data, size);
    for (int exchanges = 0; exchanges < 4 && input.remaining_bytes() > 0; ++exchanges) {
        const bool write = input.ConsumeBool();
        const int n = input.ConsumeIntegralInRange(1, frames::requestCount);
        frames::DataTexts texts;
        if (write)
            for (int i = 0; i < 10; ++i) {
                writer.dataBoxes[i]->setText(
                    QString::fromStdString(input.ConsumeRandomLengthString(16)));
                texts[i] = writer.dataBoxes[i]->text().toStdString();
            }
        const std::string answer = input.ConsumeRandomLengthString() + frames::ETX;
        const std::size_t etx = answer.find(frames::ETX);
        plcsim::Behaviour behaviour;
        behaviour.answer = answer;
        behaviour.paced = false;
        // Now and then the line hangs up after some of the answer.
        if (input.ConsumeIntegralInRange(0, 7) == 0) {
            behaviour.fault = plcsim::Behaviour::Fault::hangUp;
            behaviour.count = input.ConsumeIntegralInRange<std::size_t>(0, answer.size());
        }
        controller.setBehaviour(behaviour);
        controller.comeBack();
        boxes.shown.clear();

        (write ? writer.requestButtons : reader.requestButtons)[n - 1]->click();

        if (behaviour.fault == plcsim::Behaviour::Fault::hangUp && behaviour.count <= etx) {
            // One message, the number in the display, and nothing of the answer kept.
            FUZZ_CHECK(boxes.shown.size() == 1 && boxes.shown[0].title == "에러");
            const QString number = QString::number(commerr::readError);
            FUZZ_CHECK(write ? writer.receiveDisplay->text() == number
                             : reader.receiveDisplay->text() == number);
            FUZZ_CHECK(reader.receiveBuffer.empty());
            continue;
        }
        // What the window shows ends at the first ETX: what follows is not read.
        const std::string shownAnswer = answer.substr(0, etx + 1);
        FUZZ_CHECK(boxes.shown.empty());
        if (write) {
            FUZZ_CHECK(writer.sentDisplay->bytes() == frames::writeRequest(n, texts));
            FUZZ_CHECK(writer.receiveDisplay->bytes() == shownAnswer);
        } else {
            FUZZ_CHECK(reader.currentFrame == frames::readRequest(n));
            FUZZ_CHECK(reader.receiveDisplay->text() == decoded(shownAnswer));
            FUZZ_CHECK(reader.receiveBuffer.empty());
        }
    }
    return 0;
}
