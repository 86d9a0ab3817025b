#!/usr/bin/python3
"""The read window's display as a text box, through real keys and clicks and the accessibility bus.

Runs the real program on a virtual X server, attached to the simulated controller, types and clicks
with the X server's test extension and reads what a screen reader is told: the events of one typed
character against those of a plain line edit (a data box of the write window), of a caret move and
of a selection; the box of a character and of a mark, the character at a point; edits through the
editable-text interface; the primary selection, the middle click, the triple click, word deletion,
the double click, drag selection and the context menu.

    test_text_box.py PROGRAM PLCSIM LINK [EMULATOR...]

As test_screen_reader.py, in a session of its own. Every process it starts, it stops.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Session, find, settle, wait_for  # noqa: E402
from test_screen_reader import READ_ANSWER, start_controller  # noqa: E402

TEXT_EVENTS = ("object:text-changed:insert", "object:text-changed:delete")
CARET_EVENT = "object:text-caret-moved"
SELECTION_EVENT = "object:text-selection-changed"


def primary():
    return subprocess.run(["xclip", "-o", "-selection", "primary"], capture_output=True,
                          text=True, timeout=10).stdout


def primary_becomes(expected):
    """Waits for the X primary selection to hold `expected`. A selection made with the mouse is
    offered once the button is released, which the program may take after the bus has told of
    the selection that the moves made."""
    seen = []

    def holds():
        seen.append(primary())
        return seen[-1] == expected
    try:
        wait_for(f"the primary selection {expected!r}", holds)
    except AssertionError:
        raise AssertionError(f"the primary selection is {seen[-1]!r}, not {expected!r}") from None


class Events:
    """What the bus tells of one accessible object."""

    def __init__(self, pyatspi):
        self.seen = []
        self.source = None
        pyatspi.Registry.registerEventListener(self.heard, *TEXT_EVENTS, CARET_EVENT,
                                               SELECTION_EVENT)

    def heard(self, event):
        if self.source is not None and event.source == self.source:
            self.seen.append((event.type, event.detail1, event.detail2, event.any_data))

    def watch(self, source):
        self.source = source
        self.seen = []

    def text_changes(self):
        return [(kind.rsplit(":", 1)[1], at, length, text)
                for kind, at, length, text in self.seen if kind in TEXT_EVENTS]

    def of(self, kind):
        return [e for e in self.seen if e[0] == kind]


def centre(extents):
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def main():
    program, plcsim, link = sys.argv[1:4]
    emulator = sys.argv[4:]
    with Session() as session:
        start_controller(session, emulator, plcsim, link)
        screen = session.screen()
        xdotool = screen.xdotool
        import pyatspi

        events = Events(pyatspi)
        running = session.start(emulator + [program], env=screen.env, name="the program")
        app = session.registered(running)
        # No window manager maximizes the main window: its workspace as large as the screen, for
        # the pointer to reach every window in it.
        xdotool("search", "--sync", "--name", "^ORVEX PLC", "windowsize", "%@", 1280, 800)

        def menu(name):
            item = wait_for(f"the menu item {name}", lambda: find(
                app, lambda o: o.getRoleName() == "menu item" and o.name == name))
            item.queryAction().doAction(0)

        def click_in(widget, where=None):
            extents = widget.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            x, y = where or (extents.x + extents.width - 3, extents.y + extents.height // 2)
            xdotool("mousemove", x, y, "click", 1)

        # A plain line edit: one typed character.
        menu("쓰기")
        writer = wait_for("the write window", lambda: find(app, lambda o: o.name == "변수 쓰기"))
        box = wait_for("data box 0", lambda: find(
            writer, lambda o: o.getRoleName() == "text" and o.name == "Write Data 0"))
        click_in(box)
        wait_for("the data box focused", lambda: box.getState().contains(pyatspi.STATE_FOCUSED))
        xdotool("key", "End")
        settle()
        events.watch(box)
        xdotool("type", "x")
        wait_for("x in the data box", lambda: box.queryText().getText(0, -1) == "1111x")
        settle()
        line_edit = events.text_changes()
        print("a line edit, one key:", events.seen)
        assert line_edit == [("insert", 4, 1, "x")], line_edit
        find(writer, lambda o: o.getRoleName() == "push button"
             and o.name == "종료").queryAction().doAction(0)

        menu("읽기")
        reader = wait_for("the read window", lambda: find(app, lambda o: o.name == "변수 읽기"))
        shown = wait_for("TextRcvData", lambda: find(
            reader, lambda o: o.getRoleName() == "text" and o.name == "수신 데이터"))
        find(reader, lambda o: o.getRoleName() == "push button"
             and o.name == "액세스 INT형 변수 읽기").queryAction().doAction(0)
        text = shown.queryText()
        wait_for("the answer", lambda: text.getText(0, -1) == READ_ANSWER)
        size = len(READ_ANSWER)

        # The same key in the display: the same event, of the same one character.
        click_in(shown)
        wait_for("the display focused", lambda: shown.getState().contains(pyatspi.STATE_FOCUSED))
        xdotool("key", "End")
        settle()
        events.watch(shown)
        xdotool("type", "x")
        wait_for("x in the display", lambda: text.getText(0, -1) == READ_ANSWER + " x")
        settle()
        print("the display, one key:", events.seen)
        # The mark before it is now set off from it by a space, which is told with the x: the
        # mark is not told again.
        assert events.text_changes() == [("insert", size, 2, " x")], events.text_changes()
        assert events.of(CARET_EVENT), events.seen

        events.watch(shown)
        xdotool("key", "BackSpace")
        wait_for("x gone", lambda: text.getText(0, -1) == READ_ANSWER)
        settle()
        assert events.text_changes() == [("delete", size, 2, " x")], events.text_changes()

        events.watch(shown)
        xdotool("key", "Home")
        wait_for("the caret at the start", lambda: text.caretOffset == 0)
        settle()
        assert [e[1] for e in events.of(CARET_EVENT)] == [0], events.seen
        assert not events.text_changes(), events.seen

        events.watch(shown)
        xdotool("key", "shift+End")
        wait_for("the line selected", lambda: text.getNSelections() == 1)
        settle()
        assert text.getSelection(0) == (0, size), text.getSelection(0)
        assert events.of(SELECTION_EVENT), events.seen
        # Copied as the control pictures, which other programs show.
        primary_becomes("\u240600R0602040000040000\u2403")

        # Where a character and a mark stand, and which character stands at a point.
        area = shown.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        first = text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)
        second = text.getCharacterExtents(4, pyatspi.DESKTOP_COORDS)  # after "ACK "
        mark = text.getCharacterExtents(size - 1, pyatspi.DESKTOP_COORDS)
        print("boxes: the display", (area.x, area.y, area.width, area.height), "the first character",
              first, "the second", second, "the ETX mark", mark)
        for box_of in (first, second, mark):
            assert box_of[2] > 0 and box_of[3] > 0, box_of
            assert area.x <= box_of[0] and box_of[0] + box_of[2] <= area.x + area.width, box_of
            assert area.y <= box_of[1] and box_of[1] + box_of[3] <= area.y + area.height, box_of
        assert second[0] == first[0] + first[2], (first, second)
        assert mark[2] > 2 * second[2], (mark, second)
        for across in (1, 2, 3):
            x_in = mark[0] + mark[2] * across // 4
            at = text.getOffsetAtPoint(x_in, mark[1] + mark[3] // 2, pyatspi.DESKTOP_COORDS)
            assert at == size - len("ETX"), (across, at)  # where the mark's name starts
        assert text.getOffsetAtPoint(second[0] + 1, second[1] + 1, pyatspi.DESKTOP_COORDS) == 4

        # Edits through the editable-text interface.
        editable = shown.queryEditableText()
        events.watch(shown)
        editable.insertText(0, "ab", 2)
        wait_for("the insert", lambda: text.getText(0, -1) == "ab " + READ_ANSWER)
        settle()
        # The ACK mark, now set off from "ab" by a space, is not told again.
        assert events.text_changes() == [("insert", 0, 3, "ab ")], events.text_changes()
        editable.deleteText(0, 2)
        wait_for("the deletion", lambda: text.getText(0, -1) == READ_ANSWER)
        editable.setTextContents("00R06 0204 0000")
        wait_for("the new text", lambda: text.getText(0, -1) == "00R06 0204 0000")
        editable.copyText(6, 10)
        editable.pasteText(0)
        wait_for("the paste", lambda: text.getText(0, -1) == "020400R06 0204 0000")
        editable.cutText(0, 4)
        wait_for("the cut", lambda: text.getText(0, -1) == "00R06 0204 0000")

        # Word deletion.
        xdotool("key", "End", "ctrl+BackSpace")
        wait_for("the last word deleted", lambda: text.getText(0, -1) == "00R06 0204 ")
        xdotool("key", "Home", "ctrl+Delete")
        wait_for("the first word deleted", lambda: text.getText(0, -1) == "0204 ")

        # The mouse: a double click selects a word, a triple click the line, a drag a part.
        editable.setTextContents("00R06 0204 0000")
        wait_for("the new text", lambda: text.getText(0, -1) == "00R06 0204 0000")
        word = text.getCharacterExtents(6, pyatspi.DESKTOP_COORDS)
        xdotool("mousemove", word[0] + 1, word[1] + word[3] // 2, "click", "--repeat", 2,
                "--delay", 80, 1)
        wait_for("the word selected", lambda: text.getSelection(0) == (6, 10))
        primary_becomes("0204")
        settle(1)  # a third click now is two clicks and one, not a triple click
        xdotool("click", "--repeat", 3, "--delay", 80, 1)
        wait_for("the line selected", lambda: text.getSelection(0) == (0, 15))
        settle(1)
        start = text.getCharacterExtents(1, pyatspi.DESKTOP_COORDS)
        end = text.getCharacterExtents(5, pyatspi.DESKTOP_COORDS)
        y = start[1] + start[3] // 2
        xdotool("mousemove", start[0] + 1, y, "mousedown", 1)
        xdotool("mousemove", end[0] + 1, y)
        xdotool("mousemove", end[0] + 2, y, "mouseup", 1)
        wait_for("the drag's selection", lambda: text.getSelection(0) == (1, 5))
        primary_becomes("0R06")

        # A middle click pastes what another program selected, where it clicks.
        offer = session.start(["xclip", "-i", "-selection", "primary", "-loops", "1"],
                              stdin=subprocess.PIPE, text=True, name="xclip")
        # It takes the selection, then leaves a process of its own to serve it, and ends.
        offer.communicate("PQ", timeout=10)
        settle()
        xdotool("mousemove", word[0] + 1, word[1] + word[3] // 2, "click", 2)
        wait_for("the middle click's paste", lambda: text.getText(0, -1) == "00R06 PQ0204 0000")

        # The context menu, with its Undo taking back the paste (by its access key: the bus does
        # not show a popup menu).
        click_in(shown)
        xdotool("click", 3)
        settle()
        xdotool("key", "u")
        wait_for("the paste undone", lambda: text.getText(0, -1) == "00R06 0204 0000")
        print("TextRcvData:", text.getText(0, -1))


if __name__ == "__main__":
    main()
