#!/usr/bin/python3
"""What a blind operator hears: the real program and a real screen reader, Orca, driven by real keys.

Runs the program on a virtual X server, attached to the simulated controller, with Orca beside it;
Orca's speech goes through speech-dispatcher's generic module to a file instead of a sound card.
Presses keys as an operator does and asserts on what Orca says after each: opening the read window,
a request and its answer told on the button, Tab to the display, End, Left over the marks, Home,
Right, Ctrl+Right, a selection, the display's menu by the Menu key and Shift+F10, Korean typed
through ibus-hangul in the display; the write window, Tab into and out of its data boxes, Home, End
and Ctrl+Left in the first, Korean typed there, a request and its answer in Label2, the frame sent
read by the review; closing each window with its quit button, and Tab in the one that remains; the
wait, the time-out box, the error box of a controller that is gone, and a clear.

    test_orca.py PROGRAM PLCSIM LINK [EMULATOR...]

In the operator's language: PLCLINK_TEST_LANGUAGE is en or ko, with the locale (LANG, LC_ALL) to
match, in which the program and Orca both run, and the words of both are asserted in it.

As test_screen_reader.py, in a session of its own. Every process it starts, it stops.
"""
import codecs
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Session, limit as scaled, stop, xdotool  # noqa: E402
from test_screen_reader import start_controller as start_simulated  # noqa: E402

LIMIT_S = 20  # for Orca to say what a key brings; it does within a second on an idle machine
# (both bounds only keep the test from hanging, scaled by the processor's pace)
START_S = 60  # for Orca and the program to start
TRIES = 2  # sessions, each from the start, before the words count as wrong
# Orca has done all it will for a key once its debug output, a line for nearly every step of its
# work, has stopped this long; and is ready for the next key once it has stopped for IDLE_S.
QUIET_S = 1.0
IDLE_S = 0.3
# The controller's answer: ACK, "00R06", an odd byte, a C1 control, a direction override, ETX.
ANSWER_HEX = "06" + "3030523036" + "80" + "C285" + "E280AE" + "03"
SPOKEN_ANSWER = "ACK 00R06 byte 80 U+0085 RLO ETX"

# What Orca says in each language besides the program's own texts: the desktop's names of roles and
# states (at-spi2-core's and Orca's translations), the toolkit's words, and the program's words
# that are translated (the data boxes' names, the clear, the system's reason in the error box).
# Orca leaves "Text unselected." and "N characters" untranslated in Korean.
WORDS = {
    "en": {"frame": "frame", "button": "push button", "text": "text",
           "notification": "notification", "alert": "alert", "selected": "selected",
           "blank": "blank", "cut": "Cut.", "ok": "OK", "write data": "Write Data",
           "cleared": "Cleared", "no such file": "No such file or directory; this system"},
    "ko": {"frame": "프레임", "button": "푸쉬 단추", "text": "텍스트", "notification": "알림",
           "alert": "경보", "selected": "선택함", "blank": "빈칸", "cut": "잘라내기(T)",
           "ok": "확인", "write data": "쓰기 데이터", "cleared": "지움",
           "no such file": "그런 파일이나 디렉터리가 없습니다; 이 시스템"},
}[os.environ.get("PLCLINK_TEST_LANGUAGE", "en")]
FRAME, BUTTON, TEXT, NOTIFICATION, ALERT, SELECTED, BLANK, CUT, OK, WRITE_DATA, CLEARED = (
    WORDS[w] for w in ("frame", "button", "text", "notification", "alert", "selected", "blank",
                       "cut", "ok", "write data", "cleared"))

SPEECHD_CONF = """\
AddModule "file" "sd_generic" "file.conf"
DefaultModule "file"
AudioOutputMethod "alsa"
AudioALSADevice "null"
LogDir "{logs}"
"""
MODULE_CONF = """\
GenericExecuteSynth "printf '%s\\\\n' \\'$DATA\\' >> {spoken}"
GenericLanguage "en" "en" "utf-8"
AddVoice "en" "MALE1" "en"
"""


class Orca:
    """Orca's speech, read from its debug output as Orca writes it.

    Orca writes its debug file through a buffer that it flushes only when full, so that a file's
    last words could wait there for minutes. The debug file is a terminal instead, which Python
    writes a line at a time, and a thread here drains it all the time, so that Orca never waits
    on it.

    Each key goes to Orca only once Orca is idle. Qt 6.4 hands a key to the screen reader first
    and gives the program the key if no answer has come within 100 ms; a busy Orca on a loaded
    machine then learns of the key after the program has acted on it, and says the caret's move
    as if another key had moved it (Ctrl+Right as the word at the caret, not the word passed)."""

    def __init__(self):
        self._master, self._terminal = pty.openpty()
        tty.setraw(self._terminal)
        self.path = os.ttyname(self._terminal)
        self._unread = ""
        self._last_output = time.monotonic()
        self._lock = threading.Lock()
        self._drainer = threading.Thread(target=self._drain, daemon=True)
        self._drainer.start()

    def _drain(self):
        # Whole characters only: a chunk may end inside one.
        decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
        while True:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:  # the terminal's side closed
                return
            if not chunk:
                return
            with self._lock:
                self._unread += decoder.decode(chunk)
                self._last_output = time.monotonic()

    def close(self):
        os.close(self._terminal)
        self._drainer.join(5)
        os.close(self._master)

    def said(self):
        """Every utterance since the last call."""
        with self._lock:
            end = self._unread.rfind("\n") + 1
            lines, self._unread = self._unread[:end], self._unread[end:]
        # Each line ends with the voice Orca chose, {...}, or the voices, [{...}]; the words may
        # hold an apostrophe.
        return re.findall(r"^.*SPEECH OUTPUT: '(.*)'\s*\[?\{.*\}\]?$", lines, re.MULTILINE)

    def _quiet_since(self, since):
        with self._lock:
            return time.monotonic() - max(self._last_output, since)

    def _idle(self, since):
        """Waits until Orca has written nothing for IDLE_S, counted from `since` at the earliest:
        a key may set Orca to work only once the program has acted on it."""
        started = time.monotonic()
        while self._quiet_since(since) < IDLE_S and time.monotonic() - started < scaled(LIMIT_S):
            time.sleep(0.02)

    def after(self, presses, expected=None, limit=LIMIT_S):
        """Presses each key once Orca is idle, then collects what Orca says until it has said
        `expected` (or, without it, anything) and gone quiet, or until the limit."""
        pressed = 0
        for n, press in enumerate(presses):
            self._idle(pressed)
            if n == 0:
                self.said()
            press()
            pressed = time.monotonic()
        words = []
        started = time.monotonic()
        while time.monotonic() - started < scaled(limit):
            words += self.said()
            done = heard_in(expected, " ".join(words))
            if done and self._quiet_since(started) >= QUIET_S:
                break
            time.sleep(0.05)
        return words + self.said()


def heard_in(expected, said):
    """Whether `said` holds `expected`: a text, a pattern, or None for anything."""
    if isinstance(expected, re.Pattern):
        return expected.search(said) is not None
    return expected is None or expected in said


# ibus's configuration service that keeps its settings in memory, where Debian and others put it.
IBUS_MEMCONF = ("/usr/libexec/ibus-memconf", "/usr/lib/ibus/ibus-memconf")


def start_input_method(session, work, env):
    """ibus-daemon with the Hangul engine, as an operator's desktop has it for Korean: the
    environment that takes a program to it, or None, with the reason, where the machine lacks
    ibus or its Hangul engine. Its settings stay in memory, its address in `work`, and its socket
    in the test's own cache; the engines it starts end with it."""
    memconf = next((path for path in IBUS_MEMCONF if os.access(path, os.X_OK)), None)
    if not shutil.which("ibus-daemon") or not shutil.which("ibus") or not memconf:
        return None, "no ibus-daemon, ibus or ibus-memconf on this machine"
    ibus_env = dict(env, IBUS_ADDRESS_FILE=os.path.join(work, "ibus-address"),
                    GSETTINGS_BACKEND="memory")
    daemon = session.start(
        ["ibus-daemon", "--panel=disable", "--emoji-extension=disable", "--cache=none",
         "--config=" + memconf], env=ibus_env, name="ibus-daemon")
    # The engines it has, once it answers.
    deadline = time.monotonic() + scaled(START_S)
    while True:
        session.alive(daemon)
        listed = subprocess.run(["ibus", "list-engine"], env=ibus_env, capture_output=True,
                                text=True)
        if listed.returncode == 0:
            break
        assert time.monotonic() < deadline, "ibus-daemon did not answer: " + listed.stderr
        time.sleep(0.2)
    if not re.search(r"^\s*hangul - ", listed.stdout, re.MULTILINE):
        stop(daemon)
        return None, "ibus has no Hangul engine on this machine (ibus-hangul)"
    # The engine for every program.
    chosen = subprocess.run(["ibus", "engine", "hangul"], env=ibus_env, capture_output=True,
                            text=True)
    assert chosen.returncode == 0, "ibus did not take the Hangul engine: " + chosen.stderr
    return {"QT_IM_MODULE": "ibus", "IBUS_ADDRESS_FILE": ibus_env["IBUS_ADDRESS_FILE"]}, None


def keys(*names):
    return [lambda name=name: xdotool("key", name) for name in names]


def held(modifier, key):
    """Orca sees a modifier only held down on its own (xdotool's ctrl+Left reaches it as Left)."""
    return [lambda: xdotool("keydown", modifier), lambda: xdotool("key", key),
            lambda: xdotool("keyup", modifier)]


def attempt():
    program, plcsim, link = sys.argv[1:4]
    emulator = sys.argv[4:]
    heard = Orca()
    work = tempfile.mkdtemp(prefix="plclink-orca-")
    home = os.path.join(work, "home")
    os.makedirs(home)
    # Orca, the window manager and the services the session bus starts for them (dconf) keep
    # their settings in a home of this test's own, which the session's bus is started with.
    os.environ.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                       "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                       "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                       "XDG_STATE_HOME": os.path.join(home, ".local", "state")})
    try:
        with Session() as session:
            played(session, heard, work, program, plcsim, link, emulator)
    finally:
        heard.close()
        shutil.rmtree(work, ignore_errors=True)


def played(session, heard, work, program, plcsim, link, emulator):
    """The operator's keys and Orca's words, in `session`."""
    def start_controller(*behaviour):
        return start_simulated(session, emulator, plcsim, link, *behaviour)

    controller = start_controller("--answer", ANSWER_HEX)
    # A window manager, which gives the program's window the focus, as on a desktop.
    screen = session.screen(window_manager=True)
    display = screen.display

    spoken = os.path.join(work, "spoken.txt")
    config = os.path.join(work, "speech-dispatcher")
    os.makedirs(os.path.join(config, "modules"))
    with open(os.path.join(config, "speechd.conf"), "w") as f:
        f.write(SPEECHD_CONF.format(logs=work))
    with open(os.path.join(config, "modules", "file.conf"), "w") as f:
        f.write(MODULE_CONF.format(spoken=spoken))
    socket = os.path.join(work, "speechd.sock")
    session.start(
        ["speech-dispatcher", "--run-single", "--timeout", "0", "--config-dir", config,
         "--socket-path", socket, "--pid-file", os.path.join(work, "speechd.pid")],
        name="speech-dispatcher")

    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, DISPLAY=display, XDG_RUNTIME_DIR=runtime,
               SPEECHD_ADDRESS="unix_socket:" + socket, GTK_MODULES="", NO_AT_BRIDGE="1")
    # Qt 6.4 does not register on the bus when AT_SPI_BUS_ADDRESS is set.
    env.pop("AT_SPI_BUS_ADDRESS", None)
    prefs = os.path.join(work, "orca-prefs")
    os.makedirs(prefs)
    # Orca's defaults but for its echo of the keys: the words are Orca's own, not the
    # program's, and to say them Orca looks for the focus in the program before it answers
    # the key, which on a loaded machine takes longer than Qt waits. And with its echo by
    # character, the only way Orca tells the text that an input method commits: the keys pressed
    # are not that text, and a key that the input method takes never reaches Orca.
    with open(os.path.join(prefs, "user-settings.conf"), "w") as f:
        json.dump({"general": {"enableKeyEcho": False, "enableEchoByCharacter": True},
                   "pronunciations": {},
                   "keybindings": {}, "profiles": {"default": {
                       "profile": ["Default", "default"], "pronunciations": {},
                       "keybindings": {}}}}, f)
    # Orca does not start beside another Orca of the same user, and with --replace kills every
    # other one: on a desktop the operator's own screen reader, or another run's. In a process
    # namespace of its own it sees none; the stand-in for the operator's must outlive the test.
    # Root makes the namespace by right; any other user in a user namespace of its own, as itself.
    operators = os.path.join(work, "orca")
    shutil.copy("/bin/sleep", operators)
    operators_orca = session.start([operators, "600"], name="the operator's Orca")
    user = [] if os.geteuid() == 0 else ["--user", "--map-current-user"]
    orca = session.start(["unshare", *user, "--pid", "--fork", "--mount-proc", "--kill-child",
                          "orca", "--user-prefs", prefs, "--debug-file", heard.path], env=env,
                         name="Orca (in a process namespace of its own)")
    deadline = time.monotonic() + scaled(START_S)
    while "Screen reader on." not in heard.said():
        session.alive(orca)
        assert time.monotonic() < deadline, "Orca did not start: " + session.said(orca)
        time.sleep(0.2)

    korean, no_korean = start_input_method(session, work, env)
    if no_korean:
        print("The steps typed in Korean are skipped: " + no_korean, flush=True)
    session.start(
        emulator + [program],
        env=dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                 **(korean or {})),
        name="the program")
    steps = []

    def step(name, presses, expected, limit=LIMIT_S, unsaid=None, once=None):
        """Orca says `expected` for the keys, not `unsaid`, and `once` no more than once."""
        words = heard.after(presses, expected, limit)
        steps.append((name, words))
        print(f"{name}: {words}", flush=True)
        said = " ".join(words)
        assert heard_in(expected, said), f"{name}: Orca said {words}"
        assert unsaid is None or unsaid not in said, f"{name}: Orca said {unsaid!r} too"
        assert once is None or said.count(once) == 1, f"{name}: Orca said {once!r} again"

    def controller_replaced(*behaviour):
        nonlocal controller
        stop(controller)
        controller = start_controller(*behaviour) if behaviour else None

    frame = f"ORVEX PLC TM7B 통신 예제 PROGRAM {FRAME}."
    step("the program", [], frame, START_S)
    step("Alt+F, the File menu", held("alt", "f"), "쓰기.")
    step("Down", keys("Down"), "읽기.")
    # The window and its focused button, the main window's frame not after them.
    step("Enter, the read window", keys("Return"), f"변수 읽기 화면삭제 {BUTTON}.",
         unsaid=frame)
    step("Tab to 종료", keys("Tab"), f"종료 {BUTTON}.")
    # The display itself, not the window's frame around it.
    step("Tab to the display", keys("Tab"), f"수신 데이터 {TEXT}.")
    step("Tab 4 times to a request", keys(*["Tab"] * 4), f"액세스 INT형 변수 읽기 {BUTTON}.")
    # The answer told where the operator is, on the button.
    step("Space, the answer", keys("space"), f"{NOTIFICATION} 수신 데이터. {SPOKEN_ANSWER}.")
    step("Shift+Tab 4 times to the display", keys(*["shift+Tab"] * 4),
         f"수신 데이터 {TEXT}. {SPOKEN_ANSWER}.")
    step("End", keys("End"), BLANK)
    step("Left onto ETX", keys("Left"), "ETX")
    step("Left onto RLO", keys("Left"), "RLO")
    step("Left onto U+0085", keys("Left"), "U+0085")
    step("Left onto the byte 80", keys("Left"), "byte 80")
    step("Home onto ACK", keys("Home"), "ACK")
    step("Right onto 0", keys("Right"), "0")
    step("Ctrl+Right, the word", held("ctrl", "Right"), "00R06")
    step("Ctrl+Left, the word again", held("ctrl", "Left"), "00R06")
    step("Ctrl+Left onto ACK", held("ctrl", "Left"), "ACK")
    step("Right onto 0 again", keys("Right"), "0")
    step("Shift+End, a selection", held("shift", "End"),
         f"00R06 byte 80 U+0085 RLO ETX {SELECTED}")
    # The display's menu as an edit control's: the Menu key and Shift+F10 open it, told as a menu
    # at its first item; once it has closed, the display is told again and the caret heard.
    step("Menu key, the display's menu", keys("Menu"), CUT, unsaid=frame)
    step("Escape, the display again", keys("Escape"), f"수신 데이터 {TEXT}.")
    step("Shift+F10, the display's menu", held("shift", "F10"), CUT, unsaid=frame)
    step("Escape, the display once more", keys("Escape"), f"수신 데이터 {TEXT}.")
    step("Left, the caret after the menu", keys("Left"), "0")
    if korean:
        # The 한/영 key, once: ibus-hangul starts with Latin letters.
        step("Hangul key, Korean input on", keys("Hangul"), None)
        typed_in_korean(step, "the display")
    step("Alt+F, the File menu again", held("alt", "f"), "쓰기.")
    step("Enter, the write window", keys("Return"),
         f"변수 쓰기 액세스 UDINT형 Array 변수 쓰기 {BUTTON}.", unsaid=frame)
    # A data box told once with the selection that Tab makes, and nothing said of the box left.
    step("Tab 8 times to the first data box", keys(*["Tab"] * 8),
         re.compile(rf"{WRITE_DATA} 0 {TEXT}\.\s+4 1 characters {SELECTED}\."),
         unsaid=frame, once=SELECTED)
    step("Tab to the second data box", keys("Tab"),
         re.compile(rf"{WRITE_DATA} 1 {TEXT}\.\s+4 2 characters {SELECTED}\."),
         unsaid="unselected", once=SELECTED)
    step("Shift+Tab back to the first", keys("shift+Tab"), f"{WRITE_DATA} 0 {TEXT}.",
         unsaid="unselected")
    step("Home in the data box", keys("Home"), "Text unselected. 1")
    step("End in the data box", keys("End"), BLANK)
    # "1111", as Orca says a run of one character.
    step("Ctrl+Left in the data box", held("ctrl", "Left"), "4 1 characters")
    if korean:
        typed_in_korean(step, "the data box")
    step("Shift+Tab 3 times to a request", keys(*["shift+Tab"] * 3),
         f"직접 변수 개별 쓰기 {BUTTON}.")
    step("Space, the answer in 수신 Form", keys("space"),
         f"{NOTIFICATION} 수신 Form. {SPOKEN_ANSWER}.")
    # The frame that went out, which no key reaches, read by the screen reader's review: the first
    # data box's text, with the Korean typed before it.
    step("KP_Home, the review's line above: the frame sent", keys("KP_Home"),
         "ENQ 00WSS0108%QW0.3.0" + ("한글" if korean else "") + "1111 EOT")
    step("Tab to 종료", keys("Tab"), f"종료 {BUTTON}.")
    # Focus goes back to the other window, where it was, and Tab goes on from there.
    step("Space, the write window closed", keys("space"), f"수신 데이터 {TEXT}.")
    step("Tab in the read window", keys("Tab"), f"직접 변수 개별 읽기 {BUTTON}.")
    step("Shift+Tab 2 times to 종료", keys(*["shift+Tab"] * 2), f"종료 {BUTTON}.")
    step("Space, the read window closed", keys("space"), frame)
    # A controller that does not answer, then none at all.
    controller_replaced("--silent")
    step("Alt+F, the File menu a third time", held("alt", "f"), "쓰기.")
    step("Down", keys("Down"), "읽기.")
    step("Enter, the read window again", keys("Return"), f"화면삭제 {BUTTON}.")
    step("Tab 3 times to a request", keys(*["Tab"] * 3), f"직접 변수 개별 읽기 {BUTTON}.")
    # The wait told where the operator is, once, and then the box.
    step("Space, the wait and the time-out box", keys("space"), re.compile(
        rf"{NOTIFICATION} 수신 데이터\. PLC와 통신중 잠시 기다려주세요\..*"
        rf"{ALERT} 에러\. Time Out Error\. {OK} {BUTTON}\."))
    step("Enter, the box closed", keys("Return"), f"직접 변수 개별 읽기 {BUTTON}.")
    controller_replaced()
    # The whole box, to the end of the words that follow the cause.
    step("Space, the error box", keys("space"), re.compile(
        rf"{ALERT} 에러\. COM1 is Device unavailable \(" + re.escape(link)
        + re.escape(": " + WORDS["no such file"]) + rf".*\)\. {OK} {BUTTON}\."))
    step("Enter, the box closed", keys("Return"), f"직접 변수 개별 읽기 {BUTTON}.")
    # A clear told once, where the operator is.
    step("Shift+Tab 3 times to 화면삭제", keys(*["shift+Tab"] * 3), f"화면삭제 {BUTTON}.")
    step("Space, the display cleared", keys("space"), f"{NOTIFICATION} 수신 데이터. {CLEARED}.")
    for name, words in steps:
        print(f"{name}\t{' | '.join(words)}")
    assert operators_orca.poll() is None, "the test's Orca ended another Orca"


def typed_in_korean(step, where):
    """한글 typed in two-set Hangul (g k s, r m f): each syllable is composed silently and heard
    once committed, by the next syllable's first key or by End."""
    step(f"한 typed in {where}, committed by the next ㄱ", keys("g", "k", "s", "r"), "한")
    step(f"글 typed in {where}, committed by End", keys("m", "f", "End"), "글")


def main():
    # Even an idle Orca can answer a key later than Qt waits for on a machine loaded enough (the
    # toolkit logs NoReply). That is the machine's, not the program's: a second try, in a new X
    # server with a new Orca, tells it from words that are wrong, which fail both.
    for n in range(1, TRIES + 1):
        try:
            return attempt()
        except AssertionError as failure:
            if n == TRIES:
                raise
            print(f"try {n} of {TRIES} failed: {failure}; once more", flush=True)


if __name__ == "__main__":
    main()
