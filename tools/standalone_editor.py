#!/usr/bin/python3
"""Starts the standalone app on the current X display and checks its editor: the app serves
the desk page on a loopback port, the web view inside the window loads it (the page's script
opens its event stream, which stays connected), and closing the window stops the server
(the port closes), the app exits cleanly and leaves no process of its own behind. Run under xvfb-run."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from smoke_standalone import (TITLE, exited_early, find_window, open_display, quits_cleanly,  # noqa: E402
                              start_app, stop)

LISTEN, ESTABLISHED = "0A", "01"


def socket_inodes(pid):
    inodes = set()
    fd_dir = "/proc/%d/fd" % pid
    for fd in os.listdir(fd_dir):
        try:
            target = os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    return inodes


def tcp_table():
    """(local ip hex, local port, remote port, state, inode) for every IPv4 TCP socket."""
    rows = []
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            local_ip, local_port = fields[1].split(":")
            _, remote_port = fields[2].split(":")
            rows.append((local_ip, int(local_port, 16), int(remote_port, 16), fields[3], fields[9]))
    return rows


def listening_ports(pid):
    mine = socket_inodes(pid)
    # 0100007F is 127.0.0.1: the server must never listen anywhere else.
    return {(ip, port) for ip, port, _, state, inode in tcp_table() if state == LISTEN and inode in mine}


def served_connections(port):
    return [r for r in tcp_table() if r[1] == port and r[3] == ESTABLISHED]


def child_processes(pid):
    kids = set()
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                kids.update(int(k) for k in f.read().split())
        except OSError:
            continue
    return kids


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def main():
    if len(sys.argv) != 2:
        print("usage: standalone_editor.py APP", file=sys.stderr)
        return 2
    d = open_display()
    app = start_app(sys.argv[1])
    try:
        deadline = time.time() + 60
        window, ports = None, set()
        while (window is None or not ports) and time.time() < deadline:
            if exited_early(app, "editor"):
                return 1
            window = window or find_window(d, TITLE)
            ports = listening_ports(app.pid)
            time.sleep(0.25)
        if window is None or not ports:
            print("editor: window %s, listening ports %s" % (window, ports), file=sys.stderr)
            return 1
        if len(ports) != 1 or next(iter(ports))[0] != "0100007F":
            print("editor: the app listens on %s, not on one loopback port" % ports, file=sys.stderr)
            return 1
        port = next(iter(ports))[1]
        print("editor: serving the desk on 127.0.0.1:%d" % port)

        # The page's bridge script keeps one event stream open for as long as the page lives;
        # the page's own request closes after a second of keep-alive, the stream stays.
        stable_since, deadline = None, time.time() + 90
        while time.time() < deadline:
            if served_connections(port):
                stable_since = stable_since or time.time()
                if time.time() - stable_since >= 3.0:
                    break
            else:
                stable_since = None
            time.sleep(0.2)
        else:
            print("editor: the web view never kept a connection to the page server", file=sys.stderr)
            return 1
        print("editor: the page is loaded and listening")
        helpers = child_processes(app.pid)

        if not quits_cleanly(d, window, app, "editor"):
            return 1
        if any(r[1] == port and r[3] == LISTEN for r in tcp_table()):
            print("editor: the port is still open after the app quit", file=sys.stderr)
            return 1
        left = [k for k in helpers if alive(k)]
        if left:
            print("editor: processes the app started outlive it: %s" % left, file=sys.stderr)
            return 1
        print("editor: closed cleanly")
        return 0
    finally:
        stop(app)


if __name__ == "__main__":
    sys.exit(main())
