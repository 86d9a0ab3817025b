#!/usr/bin/python3
"""The program as an operator who uses a screen reader meets it.

Runs the real program on a virtual X server with the accessibility bus on, attached to the simulated
controller, and reads the write window through that bus as a screen reader does: the sent frame,
the answer and the ten data boxes; then the read window's answer, with the caret on it.

    test_screen_reader.py PROGRAM PLCSIM LINK [EMULATOR...]

PROGRAM must have port 1 on LINK, where PLCSIM publishes its terminal. A cross build's PROGRAM and
PLCSIM run through EMULATOR, the command (with its options) that runs its tests. It runs in a
session of its own (tests/support/session.py), whose bus starts the accessibility bus. Every
process it starts, it stops.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from session import Session, find, wait_for  # noqa: E402

import gi  # noqa: E402

gi.require_version("Atspi", "2.0")

# The marks by their names, as the operator reads them on the screen.
SENT = "ENQ 00WSS0108%QW0.3.01111 EOT"
ANSWER = "ACK 00WSS ETX"
READ_ANSWER = "ACK 00R0602040000040000 ETX"


def start_controller(session, emulator, plcsim, link, *behaviour):
    """The simulated controller on LINK, once its terminal is there: it prints the path."""
    controller = session.start(emulator + [plcsim, "--link", link, *behaviour],
                               stdout=subprocess.PIPE, name="the simulated controller")
    if not controller.stdout.readline():
        controller.wait()
        raise AssertionError(session.said(controller))
    return controller


def main():
    program, plcsim, link = sys.argv[1:4]
    emulator = sys.argv[4:]
    with Session() as session:
        start_controller(session, emulator, plcsim, link)
        screen = session.screen()
        import pyatspi

        descriptions = []
        pyatspi.Registry.registerEventListener(
            lambda event: descriptions.append((event.source, event.source.description)),
            "object:property-change:accessible-description")

        running = session.start(emulator + [program], env=screen.env, name="the program")
        app = session.registered(running)

        write = wait_for("the menu item 쓰기", lambda: find(
            app, lambda o: o.getRoleName() == "menu item" and o.name == "쓰기"))
        write.queryAction().doAction(0)
        window = wait_for("the write window", lambda: find(
            app, lambda o: o.name == "변수 쓰기"))

        def display_in(frame):
            group = find(window, lambda o: o.getRoleName() != "label" and o.name == frame)
            # Named by the frame's caption, as the operator sees it above the label.
            return find(group, lambda o: o.getRoleName() in ("label", "static")
                        and o.name == frame)

        label1 = wait_for("Label1", lambda: display_in("송신 Form"))
        label2 = wait_for("Label2", lambda: display_in("수신 Form"))
        assert label1.description == "" and label2.description == "", (
            label1.description, label2.description)

        boxes = [wait_for(f"data box {i}", lambda i=i: find(
            window, lambda o: o.getRoleName() == "text" and o.name == f"Write Data {i}"))
            for i in range(10)]
        texts = [box.queryText().getText(0, -1) for box in boxes]
        assert texts == [c * 4 for c in "1234567890"], texts

        button = find(window, lambda o: o.getRoleName() == "push button"
                      and o.name == "직접 변수 개별 쓰기")
        button.queryAction().doAction(0)
        wait_for("the answer in Label2", lambda: label2.description == ANSWER)
        assert label1.description == SENT, repr(label1.description)
        assert label2.queryText().getText(0, -1) == ANSWER
        wait_for("the answer announced", lambda: any(
            source == label2 and description == ANSWER for source, description in descriptions))
        print("Label1:", label1.description)
        print("Label2:", label2.description)
        print("data boxes:", ", ".join(f"{b.name} = {t}" for b, t in zip(boxes, texts)))

        read = wait_for("the menu item 읽기", lambda: find(
            app, lambda o: o.getRoleName() == "menu item" and o.name == "읽기"))
        read.queryAction().doAction(0)
        reader = wait_for("the read window", lambda: find(app, lambda o: o.name == "변수 읽기"))
        shown = wait_for("TextRcvData", lambda: find(
            reader, lambda o: o.getRoleName() == "text" and o.name == "수신 데이터"))
        find(reader, lambda o: o.getRoleName() == "push button"
             and o.name == "액세스 INT형 변수 읽기").queryAction().doAction(0)
        text = shown.queryText()
        wait_for("the answer in TextRcvData", lambda: text.getText(0, -1) == READ_ANSWER)
        assert text.characterCount == len(READ_ANSWER), text.characterCount
        assert text.caretOffset == 0, text.caretOffset
        print("TextRcvData:", text.getText(0, -1))


if __name__ == "__main__":
    main()
