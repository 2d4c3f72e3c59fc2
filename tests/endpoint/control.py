#!/usr/bin/env python3
"""Starts and stops the local test endpoint: control.py start|stop STATE_DIR [--key ID:SECRET]...
or control.py check.

start launches endpoint.py in its own session, waits until it has written its port and exits
0; stop ends that one process (by the id it recorded) and waits for it. When python3 lacks a
module that the endpoint and the cloud tests need (moto, botocore, boto3), check and start
print one line that says which and how to install them, start leaves that line in STATE_DIR/missing
for the tests, and both exit 77 (skipped); with CI=true or KV_REQUIRE_CLOUD_PEER=1 they exit 1,
so that a machine that must run the cloud tests fails instead of skipping them.
"""
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


NEEDED = ("moto", "botocore", "boto3")
SKIPPED = 77


def missing_line():
    """The one line that says which needed modules python3 lacks, or None."""
    import importlib.util
    lacking = [m for m in NEEDED if importlib.util.find_spec(m) is None]
    if not lacking:
        return None
    return ("python3 lacks %s, which the cloud tests need; install with: python3 -m pip install %s"
            % (", ".join(lacking), " ".join(lacking)))


def required():
    return os.environ.get("CI") == "true" or os.environ.get("KV_REQUIRE_CLOUD_PEER") == "1"


def check():
    line = missing_line()
    if line is None:
        return 0
    print(line)
    return 1 if required() else SKIPPED


def start(state, extra):
    os.makedirs(state, exist_ok=True)
    stop(state, quiet=True)
    missing = os.path.join(state, "missing")
    line = missing_line()
    if line is not None:
        with open(missing, "w") as f:
            f.write(line + "\n")
        print(line)
        return 1 if required() else SKIPPED
    if os.path.exists(missing):
        os.remove(missing)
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
    if len(sys.argv) == 2 and sys.argv[1] == "check":
        sys.exit(check())
    if len(sys.argv) < 3 or sys.argv[1] not in ("start", "stop"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    if sys.argv[1] == "start":
        extra = []
        for a in sys.argv[3:]:
            extra += ["--key", a.split("=", 1)[1]] if a.startswith("--key=") else [a]
        sys.exit(start(sys.argv[2], extra))
    sys.exit(stop(sys.argv[2]))
