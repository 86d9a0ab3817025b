"""A desktop session of a driver's own, in which it runs the program as an operator meets it.

The drivers that run the real program (tests/shell/test_*.py, the drivers test's tests/vm/guest.py)
each take one Session: a runtime folder, a session bus, virtual X servers with a window manager
where asked, the accessibility bus that the session bus starts, and whatever else the driver
starts through it; all of it stopped, and the folder removed, when the session closes. Nothing of
the machine's session is met: not its buses, its screen, nor its home (the tests give the driver
a home of its own).

    with Session() as session:
        screen = session.screen(window_manager=True)
        program = session.start([PROGRAM], env=screen.env)
        app = session.registered(program)

What went wrong is said in the exception: a process that would not start or ended is named, with
what it wrote on its standard error, which goes to a file of the session's, never to /dev/null.
"""
import os
import signal
import subprocess
import tempfile
import shutil
import time

# For any one condition, which an idle native machine meets within a second or two: only what keeps
# a driver from hanging, scaled by the processor's pace (pace()).
LIMIT_S = 30


def pace():
    """How much slower than a native core of the 2020s this processor runs Python: 1 there, more
    under emulation (the drivers test's arm64 board) or on a loaded machine, never less. The best
    of three runs of a loop that takes about 30 ms natively."""
    best = float("inf")
    for _ in range(3):
        began = time.perf_counter()
        x = 1
        for i in range(300000):
            x = (x * 1664525 + i) & 0xFFFFFFFF
        best = min(best, time.perf_counter() - began)
    return max(1.0, best / 0.03)


PACE = pace()


def limit(seconds=LIMIT_S):
    """A bound that keeps a driver from hanging on a native core, as it holds on this one."""
    return seconds * PACE


class Failure(AssertionError):
    """A condition not met in time, or a process of the session that failed."""


def wait_for(what, condition, limit_s=LIMIT_S):
    """Waits until condition() gives something true, handling the bus's events meanwhile; the
    bound is scaled by the processor's pace."""
    from gi.repository import GLib

    deadline = time.monotonic() + limit(limit_s)
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        # Blocks until the next event or for a short while at most.
        GLib.timeout_add(20, lambda: False)
        context.iteration(True)
    raise Failure("timed out waiting for " + what)


def settle(seconds=0.5):
    """Handles the bus's events for a while: what a change announces has come by then."""
    from gi.repository import GLib

    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        GLib.timeout_add(20, lambda: False)
        context.iteration(True)


def find(root, predicate):
    import pyatspi

    return pyatspi.findDescendant(root, predicate, breadth_first=True)


def xdotool(*arguments, env=None):
    """Runs xdotool; its complaint, if any, is the failure's."""
    done = subprocess.run(["xdotool", *map(str, arguments)], env=env, capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise Failure(f"xdotool {' '.join(map(str, arguments))}: exit {done.returncode}: "
                      f"{done.stderr.strip()}")
    return done.stdout


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Screen:
    """A virtual X server on a free display, with a window manager if asked, so that the main
    window comes up maximized and the program's window has the focus, as on a desktop. `env` is
    the environment of a program on it: the X platform with the accessibility bus on."""

    def __init__(self, session, window_manager):
        read, write = os.pipe()
        self.x = session.start(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24", "-dpi", "96",
             "-nolisten", "tcp"], pass_fds=[write], name="the virtual X server")
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("the virtual X server did not start: " + session.said(self.x))
        self.display = ":" + number
        self.env = dict(os.environ, DISPLAY=self.display, QT_QPA_PLATFORM="xcb",
                        QT_ACCESSIBILITY="1", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                        XDG_RUNTIME_DIR=session.runtime)
        # Qt 6.4 does not register on the bus when AT_SPI_BUS_ADDRESS is set.
        self.env.pop("AT_SPI_BUS_ADDRESS", None)
        self.manager = None
        if window_manager:
            self.manager = session.start(["openbox"], env=self.env, name="the window manager")
            wait_for("the window manager", lambda: session.alive(self.manager)
                     and self._managed())

    def _managed(self):
        """Whether a window manager has taken the screen: it names its window on the root."""
        told = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.env,
                              capture_output=True, text=True).stdout.strip()
        return told.endswith(tuple("0123456789abcdef"))

    def xdotool(self, *arguments):
        return xdotool(*arguments, env=self.env)

    def stop(self):
        """Ends the window manager and the X server before the session ends."""
        for process in (self.manager, self.x):
            if process:
                stop(process)


class Session:
    """A runtime folder, a session bus and the processes a driver starts, stopped in the reverse
    order when the session closes. Its session bus is the one of every process started after it,
    and of this process's own client of the accessibility bus."""

    def __init__(self):
        self.processes = []
        self.logs = {}
        self.screens = []
        self.runtime = tempfile.mkdtemp(prefix="plclink-session-")
        try:
            self._start_bus()
        except BaseException:
            self.close()
            raise

    def _start_bus(self):
        # The bus's services (the accessibility bus among them) are started with the environment
        # it has now: no display of the machine's, no bus of its.
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "AT_SPI_BUS_ADDRESS")}
        env["XDG_RUNTIME_DIR"] = self.runtime
        self.bus = self.start(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
             "--address=unix:path=" + os.path.join(self.runtime, "bus")],
            env=env, stdout=subprocess.PIPE, name="the session bus")
        address = self.bus.stdout.readline().strip()
        if not address:
            raise Failure("the session bus did not start: " + self.said(self.bus))
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    def screen(self, window_manager=False):
        """A virtual X server of the session's, the first one also this process's display."""
        screen = Screen(self, window_manager)
        if not self.screens:
            os.environ["DISPLAY"] = screen.display
        self.screens.append(screen)
        return screen

    def start(self, command, name=None, stdout=subprocess.DEVNULL, **options):
        """Starts `command` in the session; its standard error goes to a log of the session's,
        which a failure tells (said())."""
        name = name or os.path.basename(command[0])
        log_name = f"{len(self.processes)}-{os.path.basename(command[0])}.log"
        log = open(os.path.join(self.runtime, log_name), "w+")
        if stdout == subprocess.PIPE:
            options.setdefault("text", True)
        try:
            process = subprocess.Popen(command, stdout=stdout, stderr=log, **options)
        except OSError as e:
            log.close()
            raise Failure(f"{name} ({command[0]}) could not start: {e}") from None
        self.processes.append(process)
        self.logs[process] = (name, log)
        return process

    def said(self, process):
        """What a process of the session wrote on its standard error, its last lines."""
        name, log = self.logs[process]
        log.flush()
        log.seek(0)
        lines = log.read().strip().splitlines()[-20:]
        status = "" if process.poll() is None else f" (ended with {process.returncode})"
        return f"{name}{status}: " + ("\n    ".join(lines) if lines else "said nothing")

    def alive(self, process):
        """True while `process` runs; once it has ended, the failure, with what it said."""
        if process.poll() is not None:
            raise Failure(self.said(process))
        return True

    def registered(self, process, name="plclink"):
        """The program's application on the accessibility bus, once it is there."""
        import pyatspi

        desktop = pyatspi.Registry.getDesktop(0)
        def found():
            return self.alive(process) and next(
                (a for a in desktop if a and a.name == name and a.get_process_id() == process.pid),
                None)
        return wait_for("the program on the accessibility bus", found)

    def stop(self, process):
        stop(process)

    def _stop_accessibility_bus(self):
        """The session bus started it; it would outlive the session bus for a while."""
        from gi.repository import Gio, GLib

        try:
            bus = Gio.DBusConnection.new_for_address_sync(
                os.environ["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
            reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                  GLib.Variant("(s)", ("org.a11y.Bus",)), None,
                                  Gio.DBusCallFlags.NONE, 5000, None)
        except (GLib.Error, KeyError):
            return
        try:
            os.kill(reply.unpack()[0], signal.SIGTERM)
        except ProcessLookupError:
            pass

    def close(self):
        bus = getattr(self, "bus", None)
        for process in reversed(self.processes):
            if process is bus:
                self._stop_accessibility_bus()
            stop(process)
        for _, log in self.logs.values():
            log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
