#!/usr/bin/python3
"""Starts the standalone app on the current X display, waits for its window, checks the
window's size, closes it the way a window manager would (WM_DELETE_WINDOW) and expects a
clean exit. Run under xvfb-run."""
import os
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom, display, protocol

TITLE = "Orvane JRV"


def find_window(d, title):
    stack = [d.screen().root]
    while stack:
        w = stack.pop()
        try:
            # The title may be STRING, UTF8_STRING or COMPOUND_TEXT; read the raw bytes.
            name = None
            for atom in (d.intern_atom("_NET_WM_NAME"), Xatom.WM_NAME):
                prop = w.get_full_property(atom, X.AnyPropertyType)
                if prop is not None and prop.value:
                    value = prop.value
                    name = value.decode(errors="replace") if isinstance(value, bytes) else str(value)
                    break
            if name == title and w.get_attributes().map_state == X.IsViewable:
                return w
            stack.extend(w.query_tree().children)
        except Exception:
            continue
    return None


def open_display():
    """The current X display, with the atoms JUCE's windows need."""
    d = display.Display()
    # JUCE only looks these atoms up (it never creates them); a bare Xvfb without a window
    # manager has none, so the window would carry no close protocol. Create them first.
    for name in ("WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "_NET_WM_NAME"):
        d.intern_atom(name, only_if_exists=False)
    d.sync()
    return d


def start_app(path):
    """Starts the app with a fresh home folder, so no user's settings or presets take part."""
    env = dict(os.environ, HOME=tempfile.mkdtemp(prefix="jrv-standalone-"))
    # Its own process group, so a failed run can take the web view's child process down too.
    return subprocess.Popen([path], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)


def close_and_wait(d, window, app, seconds=40):
    """Closes the window the way a window manager would (WM_DELETE_WINDOW) and returns the app's
    exit code, or None if it is still running after the given time. On a busy machine a request
    can go unnoticed, so it is repeated until the app goes."""
    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    deadline = time.time() + seconds
    while time.time() < deadline:
        event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                             data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
        try:
            window.send_event(event, event_mask=X.NoEventMask)
            d.flush()
        except Exception:
            pass   # the window is already gone
        try:
            return app.wait(timeout=8)
        except subprocess.TimeoutExpired:
            pass
    return None


def print_threads(app):
    """Every thread's stack of a process that hangs, on stderr, when gdb is there."""
    if os.path.exists("/usr/bin/gdb"):
        subprocess.run(["/usr/bin/gdb", "-batch", "-p", str(app.pid), "-ex", "thread apply all bt 12"],
                       stdout=sys.stderr, stderr=subprocess.DEVNULL, timeout=60)


def exited_early(app, who):
    """True, with the app's code and output on stderr, if the app has already quit."""
    if app.poll() is None:
        return False
    print("%s: app exited early with" % who, app.returncode, file=sys.stderr)
    print(app.stdout.read().decode(errors="replace"), file=sys.stderr)
    return True


def quits_cleanly(d, window, app, who):
    """Closes the window and waits for the app: True if it quit with code 0, else False with
    what went wrong (its threads' stacks if it hangs, its output if it failed) on stderr."""
    code = close_and_wait(d, window, app)
    if code is None:
        print("%s: app did not quit after its window was closed" % who, file=sys.stderr)
        print_threads(app)
        return False
    if code != 0:
        print("%s: app quit with code" % who, code, file=sys.stderr)
        print(app.stdout.read().decode(errors="replace"), file=sys.stderr)
        return False
    return True


def stop(app):
    """Ends the app and everything it started, if it still runs."""
    if app.poll() is None:
        os.killpg(app.pid, signal.SIGKILL)


def main():
    if len(sys.argv) != 2:
        print("usage: smoke_standalone.py APP", file=sys.stderr)
        return 2
    d = open_display()
    app = start_app(sys.argv[1])
    try:
        window = None
        deadline = time.time() + 60
        while window is None and time.time() < deadline:
            if exited_early(app, "standalone"):
                return 1
            window = find_window(d, TITLE)
            if window is None:
                time.sleep(0.25)
        if window is None:
            print("standalone: no window titled %r appeared" % TITLE, file=sys.stderr)
            return 1
        geo = window.get_geometry()
        print("standalone: window %r is %dx%d" % (TITLE, geo.width, geo.height))
        time.sleep(1.0)

        if not quits_cleanly(d, window, app, "standalone"):
            return 1
        print("standalone: quit cleanly")
        return 0
    finally:
        stop(app)


if __name__ == "__main__":
    sys.exit(main())
