#!/usr/bin/python3
"""The program as an operator who uses a screen reader meets it.

Runs the real program on a virtual X server with the accessibility bus on, attached to the simulated
controller, and reads the write window through that bus as a screen reader does: the sent frame,
the answer and the ten data boxes; then the read window's answer, with the caret on it.

    test_screen_reader.py PROGRAM PLCSIM LINK [EMULATOR...]

PROGRAM must have port 1 on LINK, where PLCSIM publishes its terminal. A cross build's PROGRAM and
PLCSIM run through EMULATOR, the command (with its options) that runs its tests. Run it inside
dbus-run-session: the session bus starts the accessibility bus. Every process it starts, it stops.
"""
import os
import signal
import subprocess
import sys
import shutil
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

LIMIT_S = 30  # for any one condition; each is met within a second on an idle machine

# The marks by their names, as the operator reads them on the screen.
SENT = "ENQ 00WSS0108%QW0.3.01111 EOT"
ANSWER = "ACK 00WSS ETX"
READ_ANSWER = "ACK 00R0602040000040000 ETX"


def wait_for(what, condition):
    """Waits until condition() gives something true, handling the bus's events meanwhile."""
    deadline = time.monotonic() + LIMIT_S
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        # Blocks until the next event or for a short while at most.
        GLib.timeout_add(20, lambda: False)
        context.iteration(True)
    raise AssertionError("timed out waiting for " + what)


def find(root, predicate):
    import pyatspi

    return pyatspi.findDescendant(root, predicate, breadth_first=True)


def start_x():
    """A virtual X server on a free display; returns it and the display's name."""
    read, write = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-dpi", "96",
         "-nolisten", "tcp"], pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        raise AssertionError("the virtual X server did not start")
    return server, ":" + number


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def stop_accessibility_bus():
    """The session bus started it; it goes with the session, but not before this script ends."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    try:
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                              GLib.Variant("(s)", ("org.a11y.Bus",)), None,
                              Gio.DBusCallFlags.NONE, 5000, None)
    except GLib.Error:
        return
    os.kill(reply.unpack()[0], signal.SIGTERM)


def main():
    program, plcsim, link = sys.argv[1:4]
    emulator = sys.argv[4:]
    processes = []
    runtime = tempfile.mkdtemp(prefix="plclink-a11y-")
    try:
        controller = subprocess.Popen(emulator + [plcsim, "--link", link], stdout=subprocess.PIPE, text=True)
        processes.append(controller)
        controller.stdout.readline()  # its terminal's path, once it answers
        x, display = start_x()
        processes.append(x)

        env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", XDG_RUNTIME_DIR=runtime)
        os.environ["DISPLAY"] = display
        import pyatspi

        descriptions = []
        pyatspi.Registry.registerEventListener(
            lambda event: descriptions.append((event.source, event.source.description)),
            "object:property-change:accessible-description")

        running = subprocess.Popen(emulator + [program], env=env)
        processes.append(running)
        desktop = pyatspi.Registry.getDesktop(0)

        def registered():
            if running.poll() is not None:
                raise AssertionError(f"the program ended with {running.returncode}")
            return next((a for a in desktop if a and a.name == "plclink"), None)

        app = wait_for("the program on the accessibility bus", registered)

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
    finally:
        for process in reversed(processes):
            stop(process)
        stop_accessibility_bus()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    main()
