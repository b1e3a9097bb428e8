"""Drives the real reelmill window as a user would, through the accessibility
bus: captions, GIFs given on the command line, two messages, a Convert to AVI
checked with ffprobe, a 1920 x 1080 screen recording played while the window
keeps answering, the Export menu and the Tab order from the keyboard, and a
Convert All stopped part-way with Esc, which leaves only whole outputs. Run by
run_e2e.sh under Xvfb with a session bus."""

import os
import struct
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

PROGRAM = os.path.abspath(sys.argv[1])
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:  # gone meanwhile
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def pump(seconds):
    """Waits, taking in the events the program sends meanwhile."""
    end = time.time() + seconds
    while True:
        while GLib.MainContext.default().iteration(False):
            pass
        if time.time() >= end:
            return
        time.sleep(min(0.01, max(0.0, end - time.time())))


def wait_for(predicate, seconds=20.0, step=0.1):
    end = time.time() + seconds
    while time.time() < end:
        value = predicate()
        if value:
            return value
        pump(step)
    return predicate()


# What screen readers are told: (role, name) of each control that takes the focus.
heard = []


def hear(event):
    try:
        if event.detail1:
            heard.append((event.source.getRoleName(), event.source.name))
    except Exception:
        pass


# Names that changed, as screen readers hear them: (role, new name).
renamed = []


def hear_rename(event):
    try:
        renamed.append((event.source.getRoleName(), event.source.name))
    except Exception:
        pass


def was_heard(role, name, seconds=5):
    return wait_for(lambda: (role, name) in heard, seconds)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "reelmill":
            return app
    return None


def find(root, name, role=None):
    for node in walk(root):
        try:
            if node.name == name and (role is None or node.getRole() == role):
                return node
        except Exception:
            continue
    return None


def press(node):
    node.queryAction().doAction(0)


DOWN, RETURN, ESCAPE, SPACE, TAB, DELETE = 116, 36, 9, 65, 23, 119  # X key codes


def key(code):
    pyatspi.Registry.generateKeyboardEvent(code, None, pyatspi.KEY_PRESSRELEASE)


def activate(app):
    """A click on the preview, which does nothing else, makes the window the
    active one, as a window manager would on start: shortcuts and the focus
    state need it."""
    pane = find(app, "Preview")
    box = pane.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    pyatspi.Registry.generateMouseEvent(box.x + box.width // 2, box.y + box.height // 2, "b1c")
    wait_for(lambda: any(w.getState().contains(pyatspi.STATE_ACTIVE) for w in app), 5)


def has_focus(node):
    try:
        return node is not None and node.getState().contains(pyatspi.STATE_FOCUSED)
    except Exception:
        return False


def sensitive(node):
    return node is not None and node.getState().contains(pyatspi.STATE_SENSITIVE)


def whole_swf(path):
    """An SWF written to its end: the length its header gives is its size."""
    with open(path, "rb") as f:
        data = f.read()
    return data[:3] in (b"FWS", b"CWS") and struct.unpack("<I", data[4:8])[0] == len(data)


def lzw(indices, min_code):
    """GIF LZW data of `indices` (bytes), codes growing to 12 bits."""
    clear, end = 1 << min_code, (1 << min_code) + 1
    table = {bytes([i]): i for i in range(clear)}
    next_code, size = end + 1, min_code + 1
    out, state = bytearray(), [0, 0]  # bits held, value

    def put(code):
        state[1] |= code << state[0]
        state[0] += size
        while state[0] >= 8:
            out.append(state[1] & 0xFF)
            state[1] >>= 8
            state[0] -= 8

    put(clear)
    w = b""
    for i in indices:
        wc = w + bytes([i])
        if wc in table:
            w = wc
            continue
        put(table[w])
        if next_code < 4096:
            table[wc] = next_code
            next_code += 1
            if next_code > (1 << size) and size < 12:
                size += 1
        else:
            put(clear)
            table = {bytes([k]): k for k in range(clear)}
            next_code, size = end + 1, min_code + 1
        w = bytes([i])
    put(table[w])
    put(end)
    if state[0]:
        out.append(state[1] & 0xFF)
    return bytes(out)


def screen_recording(width, height, frames):
    """A full first frame, then a small box moving over it: 100 ms each."""
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF2, 0, 0))
    out += bytes([0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 128, 255, 255, 0, 0, 255, 255, 255, 0, 255])

    def image(x, y, w, h, index):
        out.extend(b"\x21\xf9\x04\x00\x0a\x00\x00\x00\x2c" + struct.pack("<HHHHB", x, y, w, h, 0) + bytes([3]))
        data = lzw(bytes([index]) * (w * h), 3)
        for at in range(0, len(data), 255):
            out.append(len(data[at:at + 255]))
            out.extend(data[at:at + 255])
        out.append(0)

    image(0, 0, width, height, 4)
    for i in range(1, frames):
        image((i * 16) % (width - 64), (i * 8) % (height - 48), 64, 48, 1 + i % 7)
    out.append(0x3B)
    return bytes(out)


def dismiss_message(app, text):
    """Waits for a message box showing `text` and presses its OK button."""
    label = wait_for(lambda: find(app, text), 10)
    check(label is not None, 'message box says "%s"' % text.replace("\n", " "))
    if label is None:
        return
    box = label
    while box is not None and box.getRole() not in (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT):
        box = box.parent
    ok = find(box or app, "OK", pyatspi.ROLE_PUSH_BUTTON)
    if ok is not None:
        press(ok)
    wait_for(lambda: find(app, text) is None, 5)


def main():
    work = tempfile.mkdtemp(prefix="reelmill-e2e-")
    out = os.path.join(work, "out") + "/"
    os.makedirs(out)
    # Three 40 x 30 frames of 200 ms each: 600 ms, six frames at 10 fps.
    subprocess.run(["convert", "-size", "40x30", "-delay", "20", "xc:red", "xc:blue", "xc:lime",
                    os.path.join(work, "anim.gif")], check=True)
    with open(os.path.join(work, "recording.gif"), "wb") as f:
        f.write(screen_recording(1920, 1080, 270))
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    pyatspi.Registry.registerEventListener(hear, "object:state-changed:focused")
    pyatspi.Registry.registerEventListener(hear_rename, "object:property-change:accessible-name")
    # The paths are relative to the folder the program starts in.
    program = subprocess.Popen([PROGRAM, "anim.gif", "recording.gif"], cwd=work, env=env)
    try:
        app = wait_for(application, 30)
        check(app is not None, "the program appears on the accessibility bus")
        if app is None:
            return
        window = wait_for(lambda: find(app, "Reelmill"), 10)
        check(window is not None, 'the window is captioned "Reelmill"')
        check(window is not None and window.getRole() == pyatspi.ROLE_FRAME, "the window is announced as a window")
        link = find(app, "Reelmill on the web")
        check(link is not None and link.getRole() == pyatspi.ROLE_LINK,
              "the web address is announced as a link (%s)" % (link.getRoleName() if link else None))
        for caption in ["ADD Gif(s)", "Add Folder", "Remove", "Remove All", "Move Up", "Move Down", "Convert",
                        "Convert All", "About", "Play", "Pause", "Help", "Exit"]:
            check(find(app, caption, pyatspi.ROLE_PUSH_BUTTON) is not None, 'button "%s"' % caption)
        for tab in ["  Output", "  Resize", "  Effect"]:
            check(find(app, tab, pyatspi.ROLE_PAGE_TAB) is not None, 'tab "%s"' % tab)
        for name in ["File list", "Preview", "File count", "Frame", "Position", "Convert To:", "Frame Rate:",
                     "Output Path:"]:
            check(find(app, name) is not None, 'control named "%s"' % name)

        row = wait_for(lambda: find(app, "40*30"), 20)
        check(row is not None, "the GIF from the command line is listed as 40*30")
        check(find(app, "anim.gif") is not None and find(app, os.path.join(work, "anim.gif")) is not None,
              "its name and full path are listed")
        check(find(app, "3") is not None, "with a Count of 3")
        check(wait_for(lambda: find(app, "1920*1080"), 20) is not None and find(app, "270") is not None,
              "the screen recording is listed as 1920*1080 with a Count of 270")

        press(find(app, "Play", pyatspi.ROLE_PUSH_BUTTON))
        dismiss_message(app, "Please select a file!!!")
        press(find(app, "Move Up", pyatspi.ROLE_PUSH_BUTTON))
        dismiss_message(app, "It's the first row!")

        # Convert to AVI into our folder, without opening the folder afterwards.
        folder = find(app, "Output Path:", pyatspi.ROLE_TEXT)
        folder.queryEditableText().setTextContents(out)
        show = find(app, "Show output directory when done.", pyatspi.ROLE_CHECK_BOX)
        if show.getState().contains(pyatspi.STATE_CHECKED):
            press(show)
        kind = find(app, "Flash(SWF)", pyatspi.ROLE_COMBO_BOX)
        # Open the list, move to the next item and take it, as with the keyboard.
        # A loaded machine may lose the first keys, so a few tries.
        for _ in range(3):
            kind.queryAction().doAction(0)  # ShowMenu
            time.sleep(0.5)
            pyatspi.Registry.generateKeyboardEvent(DOWN, None, pyatspi.KEY_PRESSRELEASE)
            pyatspi.Registry.generateKeyboardEvent(RETURN, None, pyatspi.KEY_PRESSRELEASE)
            if wait_for(lambda: kind.name == "Video(AVI)", 5):
                break
        check(kind.name == "Video(AVI)", 'the output kind is "Video(AVI)"')
        # The arrow keys select the first row and make it the current file.
        for _ in range(3):
            find(app, "File list").queryComponent().grabFocus()
            time.sleep(0.3)
            pyatspi.Registry.generateKeyboardEvent(DOWN, None, pyatspi.KEY_PRESSRELEASE)
            if wait_for(lambda: row.getState().contains(pyatspi.STATE_SELECTED), 5):
                break
        check(row.getState().contains(pyatspi.STATE_SELECTED), "the row is selected")
        play = find(app, "Play", pyatspi.ROLE_PUSH_BUTTON)
        started = time.time()
        press(find(app, "Convert", pyatspi.ROLE_PUSH_BUTTON))
        avi = os.path.join(out, "anim.avi")
        # Play comes back once the pass has shown every frame and the file is written.
        wait_for(lambda: not play.getState().contains(pyatspi.STATE_SENSITIVE), 5, 0.02)
        wait_for(lambda: play.getState().contains(pyatspi.STATE_SENSITIVE), 30, 0.02)
        elapsed = time.time() - started
        check(os.path.exists(avi), "Convert wrote anim.avi (the folder holds %s)" % sorted(os.listdir(out)))
        # 600 ms of frames, plus at most one 100-ms tick: the figure is
        # printed; the check only catches a pass that never runs.
        print("recording pass and writing took %.0f ms for 600 ms of frames" % (elapsed * 1000), flush=True)
        check(elapsed >= 0.6, "the pass took at least the frames' own time")
        if shutil.which("ffprobe") and os.path.exists(avi):
            probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                                    "-show_entries", "stream=codec_name,width,height,nb_read_frames",
                                    "-of", "csv=p=0", avi], capture_output=True, text=True)
            check(probe.stdout.strip() == "mjpeg,40,30,6",
                  "ffprobe sees MJPEG 40x30, 6 frames (600 ms at 10 fps): " + probe.stdout.strip())

        # The screen recording plays while the window goes on answering.
        for _ in range(3):
            find(app, "File list").queryComponent().grabFocus()
            time.sleep(0.3)
            pyatspi.Registry.generateKeyboardEvent(DOWN, None, pyatspi.KEY_PRESSRELEASE)
            if wait_for(lambda: find(app, "Current Selected File:" + os.path.join(work, "recording.gif")) is not None
                        and find(app, "1920*1080").getState().contains(pyatspi.STATE_SELECTED), 3):
                break
        press(play)
        slowest = 0.0
        for _ in range(20):
            asked = time.time()
            find(app, "Frame")
            slowest = max(slowest, time.time() - asked)
            time.sleep(0.05)
        print("slowest answer while the recording plays: %.0f ms" % (slowest * 1000), flush=True)
        check(slowest < 2.0, "the window answers while a 1920 x 1080 recording plays")
        check(wait_for(lambda: find(app, "/270"), 10) is not None, 'the preview says "/270"')
        press(find(app, "Pause", pyatspi.ROLE_PUSH_BUTTON))
        keyboard(app)
        press(find(app, "Exit", pyatspi.ROLE_PUSH_BUTTON))
        check(wait_for(lambda: program.poll() is not None, 10), "Exit ends the program")
    finally:
        if program.poll() is None:
            program.kill()
    try:
        stopped_batch(work, env)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def keyboard(app):
    """The Export menu and the Stop command are there for the keyboard and
    screen readers; Tab goes from the tab bar to the page's own controls."""
    stop = find(app, "Stop", pyatspi.ROLE_PUSH_BUTTON)
    check(stop is not None and not sensitive(stop) and stop.description != "",
          "a described Stop button, unavailable while nothing converts")
    export = find(app, "Export", pyatspi.ROLE_PUSH_BUTTON)
    check(export is not None, 'an "Export" button')
    if export is None:
        return
    activate(app)
    # Menus are no part of the window's tree: screen readers hear their items
    # as each takes the focus.
    for _ in range(3):
        export.queryComponent().grabFocus()
        if not wait_for(lambda: has_focus(export), 3):
            continue
        del heard[:]
        key(SPACE)
        pump(0.5)
        key(DOWN)
        if was_heard("menu item", "Single Image", 3):
            break
        key(ESCAPE)
    check(("menu item", "Single Image") in heard, "Space on Export opens the exports' menu, its items announced")
    key(ESCAPE)
    check(wait_for(lambda: has_focus(export), 5), "Esc closes the menu and the focus is back on Export")
    # The list comes first, then the buttons beside it.
    cell = find(app, "anim.gif").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    for _ in range(3):
        pyatspi.Registry.generateMouseEvent(cell.x + cell.width // 2, cell.y + cell.height // 2, "b1c")
        pump(0.3)
        del heard[:]
        key(TAB)
        if was_heard("push button", "ADD Gif(s)", 3):
            break
    check(("push button", "ADD Gif(s)") in heard, "Tab goes from the list to its first button")
    # From the buttons beside the preview, Tab reaches the tab bar and then
    # the page's first control, nothing of the window between them.
    walked = []
    find(app, "Help", pyatspi.ROLE_PUSH_BUTTON).queryComponent().grabFocus()
    pump(0.5)
    for _ in range(4):
        del heard[:]
        key(TAB)
        walked.append(wait_for(lambda: heard[-1] if heard else None, 3))
        if walked[-1] is not None and walked[-1][0] == "combo box":
            break
    print("Tab from Help: %s" % walked, flush=True)
    check(len(walked) >= 2 and walked[-2] is not None and walked[-2][0] == "page tab list"
          and walked[-1][0] == "combo box", "Tab goes from the tab bar straight to the page's first control")


def stopped_batch(work, env):
    """Convert All of twelve GIFs, stopped with Esc after a few: the window asks
    before closing while it converts, says how far it went, and leaves only
    whole outputs and nothing partial; the focus comes back to Convert All."""
    batch = os.path.join(work, "batch")
    out = os.path.join(work, "batch-out") + "/"
    os.makedirs(batch)
    os.makedirs(out)
    names = []
    for i in range(12):
        name = "b%02d.gif" % i
        with open(os.path.join(batch, name), "wb") as f:
            f.write(screen_recording(160 + 8 * i, 120, 6))  # 600 ms each
        names.append(name)
    program = subprocess.Popen([PROGRAM] + names, cwd=batch, env=env)
    try:
        app = wait_for(application, 30)
        check(app is not None, "the batch window appears")
        if app is None:
            return
        check(wait_for(lambda: find(app, "b11.gif") is not None, 20) is not None, "twelve GIFs are listed")
        activate(app)
        find(app, "Output Path:", pyatspi.ROLE_TEXT).queryEditableText().setTextContents(out)
        show = find(app, "Show output directory when done.", pyatspi.ROLE_CHECK_BOX)
        if show.getState().contains(pyatspi.STATE_CHECKED):
            press(show)
        convert_all = find(app, "Convert All", pyatspi.ROLE_PUSH_BUTTON)
        stop = find(app, "Stop", pyatspi.ROLE_PUSH_BUTTON)
        for _ in range(3):
            convert_all.queryComponent().grabFocus()
            if wait_for(lambda: has_focus(convert_all), 3):
                del heard[:]
                key(SPACE)
                if wait_for(lambda: sensitive(stop), 5):
                    break
        check(sensitive(stop), "Space on Convert All starts the batch and Stop becomes available")
        # Convert All's own focus event may still be on its way when the list
        # of what was heard is cleared.
        stop_heard = wait_for(lambda: has_focus(stop), 5) and was_heard("push button", "Stop")
        moved = [h for h in heard if h != ("push button", "Convert All")]
        check(stop_heard and moved[:1] == [("push button", "Stop")],
              "the focus goes straight to Stop while the batch runs, and screen readers hear only it (%s)" % moved[:3])
        wait_for(lambda: len([n for n in os.listdir(out) if n.endswith(".swf")]) >= 2, 30)
        cells = [h for h in heard if h[0] == "table cell"]
        check(not cells, "following the files of the batch sends no focus to the list (%s)" % cells[:3])
        press(find(app, "Exit", pyatspi.ROLE_PUSH_BUTTON))
        question = wait_for(lambda: find(app, "No", pyatspi.ROLE_PUSH_BUTTON), 10)
        check(question is not None, "closing while it converts asks first")
        if question is not None:
            press(question)
        time.sleep(0.5)
        check(program.poll() is None and sensitive(stop), "No goes on with the batch")
        activate(app)  # back from the question
        for _ in range(3):
            stop.queryComponent().grabFocus()
            time.sleep(0.2)
            key(ESCAPE)
            if wait_for(lambda: not sensitive(stop), 5):
                break
        check(not sensitive(stop), "Esc stops the batch")
        line = wait_for(lambda: next((n for n in walk(app) if n.name.startswith("Stopped after")), None), 10)
        said = line.name if line else ""
        print("the window says: " + said, flush=True)
        written = sorted(n for n in os.listdir(out) if n.endswith(".swf"))
        n = len(written)
        check(said.startswith("Stopped after %d of 12 files: %d %s written to %s" % (n, n, "file" if n == 1 else "files",
                                                                                     out)),
              "the status line says the batch was stopped and how many files were written")
        check(0 < len(written) < 12 and all(whole_swf(os.path.join(out, n)) for n in written),
              "%d whole SWF files of the files done" % len(written))
        left = [os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs]
        check(sorted(left) == written, "nothing partial is left (%s)" % sorted(set(left) - set(written)))
        check(line is not None and line.getRole() == pyatspi.ROLE_STATUS_BAR,
              "the status line is a status bar (%s)" % (line.getRoleName() if line else None))
        check(wait_for(lambda: any(r == "status bar" and n.startswith("Stopped after") for r, n in renamed), 5),
              "screen readers hear the status line change")
        check(find(app, "Open Folder", pyatspi.ROLE_PUSH_BUTTON) is not None, "the status line offers the folder")
        check(wait_for(lambda: has_focus(convert_all), 5), "the focus is back on Convert All")
        key(DELETE)
        pump(0.5)
        check(all(find(app, name) is not None for name in names), "Delete on Convert All removes no row")
        # The system's SIGTERM (logout, shutdown) while a file is under way
        # closes the window as Close does, without asking: nothing partial stays.
        press(convert_all)
        check(wait_for(lambda: any(n.startswith(".") for n in os.listdir(out)), 30), "a file under way writes aside")
        program.send_signal(signal.SIGTERM)
        check(wait_for(lambda: program.poll() is not None, 10), "SIGTERM closes the window without asking")
        left = sorted(n for n in os.listdir(out) if not (n.endswith(".swf") and whole_swf(os.path.join(out, n))))
        check(not left, "after SIGTERM only whole SWF files are left (%s)" % left)
    finally:
        if program.poll() is None:
            program.kill()


main()
print("%d passed, %d failed" % (0 if failures else 1, len(failures)))
sys.exit(1 if failures else 0)
