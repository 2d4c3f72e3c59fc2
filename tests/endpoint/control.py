#!/usr/bin/env python3
"""Starts and stops the local test endpoint: control.py start|stop STATE_DIR [--key ID:SECRET]...

start launches endpoint.py in its own session, waits until it has written its port and exits
0; stop ends that one process (by the id it recorded) and waits for it.
"""
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def start(state, extra):
    os.makedirs(state, exist_ok=True)
    stop(state, quiet=True)
    for name in ("port", "pid"):
        try:
            os.remove(os.path.join(state, name))
        except FileNotFoundError:
            pass
    out = open(os.path.join(state, "endpoint.out"), "w")
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "endpoint.py"), "--state", state]
                            + extra, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                            start_new_session=True)
    deadline = time.time() + 60
    while time.time() < deadline:
        if os.path.exists(os.path.join(state, "port")):
            print("endpoint on 127.0.0.1:%s" % open(os.path.join(state, "port")).read())
            return 0
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    sys.stderr.write("endpoint did not start:\n" + open(os.path.join(state, "endpoint.out")).read())
    if proc.poll() is None:
        proc.kill()
    return 1


def stop(state, quiet=False):
    try:
        pid = int(open(os.path.join(state, "pid")).read())
    except (FileNotFoundError, ValueError):
        return 0
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pid = None
    deadline = time.time() + 10
    while pid and time.time() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            break
        time.sleep(0.1)
    else:
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    for name in ("port", "pid"):
        try:
            os.remove(os.path.join(state, name))
        except FileNotFoundError:
            pass
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in ("start", "stop"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    if sys.argv[1] == "start":
        extra = []
        for a in sys.argv[3:]:
            extra += ["--key", a.split("=", 1)[1]] if a.startswith("--key=") else [a]
        sys.exit(start(sys.argv[2], extra))
    sys.exit(stop(sys.argv[2]))
