// Bytes in the write window's two labels, the frame sent (Label1) and the answer (Label2), as the
// window shows them: replaced, appended to character by character, shown where they grow and
// taken over, resized, painted, read by a screen reader.
// Input: which label, then one operation after another, each with its bytes.

#include "widgets.h"

#include "characters.h"
#include "display_label.h"
#include "write_window.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace plclink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Kept to the end of the run, as the application is.
    static WriteWindow& window = *[] {
        auto* w = new WriteWindow;
        w->show();
        return w;
    }();
    static const QSize sizes[] = {window.sentDisplay->size(), window.receiveDisplay->size()};

    FuzzedDataProvider input(data, size);
    const int which = input.ConsumeIntegralInRange(0, 1);
    DisplayLabel* label = which == 0 ? window.sentDisplay : window.receiveDisplay;
    label->resize(sizes[which]);
    std::string expected = input.ConsumeRandomLengthString();
    label->setText(expected);
    // An answer an exchange is receiving, shown where it grows.
    Bytes growing;

    while (input.remaining_bytes() > 0) {
        const quint64 revision = label->revision();
        switch (input.ConsumeIntegralInRange(0, 6)) {
        case 0: {
            const std::string text = input.ConsumeRandomLengthString();
            label->setText(text);
            FUZZ_CHECK(label->revision() != revision || text == expected);
            expected = text;
            break;
        }
        case 1: {
            // As the answer comes in, a character at a time, or several at once.
            const std::string more = input.ConsumeRandomLengthString(8);
            expected += more;
            label->append(more);
            FUZZ_CHECK(more.empty() || label->revision() != revision);
            break;
        }
        case 2:
            label->resize(input.ConsumeIntegralInRange(0, largest.width()),
                          input.ConsumeIntegralInRange(0, largest.height()));
            break;
        case 3:
            paint(label);
            break;
        case 4:
            (void)label->text();
            break;
        case 5:
            growing += input.ConsumeRandomLengthString(8);
            label->showGrowing(growing);
            expected = std::string(std::string_view(growing));
            break;
        case 6:
            label->takeOver(growing);
            FUZZ_CHECK(growing.empty());
            break;
        }
        FUZZ_CHECK(label->bytes() == expected);
        // The characters a screen reader reads, made as the bytes came, are those of the text
        // made afresh.
        if (input.ConsumeBool()) {
            const Characters made(label->text());
            FUZZ_CHECK(label->characters().text() == made.text());
            FUZZ_CHECK(label->characters().spoken() == made.spoken());
        }
    }
    label->takeOver(growing);
    FUZZ_CHECK(label->bytes() == expected);
    paint(label);
    return 0;
}
