#!/usr/bin/env python3
"""Single-instance check of the window application: with one session bus, a second launch
hands over to the running instance (which presents its window) and exits at once, without
opening the data folder; the first instance keeps running.

Usage: single_instance.py <palvin_audit executable>   (run under a display and a session bus)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def main(app):
    home = tempfile.mkdtemp(prefix="palvin-single-")
    env = dict(os.environ)
    env.pop("PALVIN_AUDIT_LOG", None)
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), NO_AT_BRIDGE="1", NO_COLOR="1")
    first_log = os.path.join(home, "first.log")
    failures = []
    first = subprocess.Popen([app], env=env, stdout=open(first_log, "w"), stderr=subprocess.STDOUT)
    try:
        deadline = time.time() + 90
        while time.time() < deadline and "database ready" not in open(first_log).read():
            time.sleep(0.2)
        if "database ready" not in open(first_log).read():
            failures.append("the first instance did not start: " + open(first_log).read()[-2000:])
            return failures
        started = time.time()
        second = subprocess.run([app], env=env, capture_output=True, text=True, timeout=60)
        took = time.time() - started
        if second.returncode != 0:
            failures.append("second launch exit code %s" % second.returncode)
        if took > 20:
            failures.append("second launch took %.1f s" % took)
        if "database ready" in second.stdout + second.stderr:
            failures.append("second launch opened the data folder itself")
        if first.poll() is not None:
            failures.append("first instance ended (code %s)" % first.returncode)
        print("second launch left after %.2f s with code %s; first instance running: %s"
              % (took, second.returncode, first.poll() is None), flush=True)
    finally:
        if first.poll() is None:
            first.terminate()
            try:
                first.wait(timeout=20)
            except subprocess.TimeoutExpired:
                first.kill()
                first.wait()
        shutil.rmtree(home, ignore_errors=True)
    return failures


if __name__ == "__main__":
    problems = main(sys.argv[1])
    for p in problems:
        print("FAIL: " + p, flush=True)
    sys.exit(1 if problems else 0)
