#!/usr/bin/env python3
"""Window smoke test: starts the real application under the current X display (run it
inside xvfb-run), checks the window, the embedded page and the IPC bridge, saves a
screenshot, and checks the start-up failures. The first start names the display on the
command line (--display) with no DISPLAY in the application's environment, as from an ssh or
service session: the web view's processes must still open it.

Usage: run_smoke.py <palvin_audit executable> <artifacts folder> [<devhost executable>]
With the dev host, it also audits a fixture site and keeps a screenshot of its run overview.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
APP_ID = "zor.azuvaraveru.vadorav"
TITLE = "dudezodavar"
FOREIGN_URI = "http://127.0.0.1:9/smoke-foreign.html"

failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def base_env(home):
    env = dict(os.environ)
    for var in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "PALVIN_AUDIT_LOG"):
        env.pop(var, None)
    env.update(
        HOME=home,
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_CACHE_HOME=os.path.join(home, "cache"),
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        NO_AT_BRIDGE="1",
        NO_COLOR="1",
    )
    return env


def wait_for(pred, seconds, step=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return None


def read_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def run(cmd, timeout=20):
    """Standard output of a helper tool; its errors are printed, a hang is cut short."""
    try:
        r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        print("timed out: %s" % " ".join(cmd), flush=True)
        return ""
    if r.returncode != 0 and r.stderr.strip():
        print("%s: %s" % (cmd[0], r.stderr.strip()[-300:]), flush=True)
    return r.stdout


def find_window():
    """The id of the largest top-level window with the application's title (GDK also
    maps a tiny leader window under the same name)."""
    best = None
    for line in run(["xwininfo", "-root", "-tree"]).splitlines():
        m = re.match(r'\s*(0x[0-9a-f]+) "%s": .*?\s(\d+)x(\d+)\+' % re.escape(TITLE), line)
        if m:
            area = int(m.group(2)) * int(m.group(3))
            if best is None or area > best[1]:
                best = (m.group(1), area)
    return best[0] if best and best[1] > 100 else None


def window_pixel(win, x, y):
    try:
        ppm = subprocess.run(["/usr/bin/import", "-window", win, "-depth", "8", "ppm:-"],
                             capture_output=True, timeout=20).stdout
    except subprocess.TimeoutExpired:
        return None
    return pixel(ppm, x, y) if ppm.startswith(b"P6") else None


def window_size(win):
    info = run(["xwininfo", "-id", win])
    width = re.search(r"Width: (\d+)", info)
    height = re.search(r"Height: (\d+)", info)
    return (int(width.group(1)), int(height.group(1))) if width and height else None


def pixel(ppm, x, y):
    """The RGB triple at (x, y) of a binary PPM."""
    fields, pos = [], 2
    while len(fields) < 3:
        while ppm[pos : pos + 1].isspace():
            pos += 1
        if ppm[pos : pos + 1] == b"#":
            pos = ppm.index(b"\n", pos)
            continue
        start = pos
        while not ppm[pos : pos + 1].isspace():
            pos += 1
        fields.append(int(ppm[start:pos]))
    width = fields[0]
    data = ppm[pos + 1 :]
    i = (y * width + x) * 3
    return tuple(data[i : i + 3])


def painted_window():
    """The window once the page has painted into it. The first X window mapped under
    the title can be replaced while the web view sets up, so look it up afresh each time."""
    win = find_window()
    # A point of the workspace background, right of the sidebar and above any card.
    return win if win and window_pixel(win, 1200, 60) == (10, 10, 15) else None


def check_window(win, artifacts):
    size = window_size(win)
    check(size == (1280, 820), "window content area is 1280 x 820 (got %s)" % (size,))
    props = run(["xprop", "-id", win])
    check('_NET_WM_NAME(UTF8_STRING) = "%s"' % TITLE in props, "window title is %s" % TITLE)
    check("program specified minimum size: 360 by 640" in props, "window minimum size is 360 x 640")
    check(re.search(r"_NET_WM_ICON\(CARDINAL\) =\s+Icon \(32 x 32\)", props) is not None, "window icon is 32 x 32")
    check(APP_ID in props, "window class names the application identifier")

    shot = os.path.join(artifacts, "smoke-window.png")
    if os.path.exists(shot):
        os.remove(shot)
    run(["/usr/bin/import", "-window", "root", shot])
    check(os.path.exists(shot), "screenshot saved to %s" % shot)


def check_app_results(app, data_dir):
    zoom = app.get("zoom") or {}
    check((zoom.get("keys") or 0) >= 2 and zoom.get("widthBefore") == 1280 and zoom.get("widthAfter") == 1280,
          "Ctrl+plus reaches the page but does not zoom it: %s" % zoom)
    check(app.get("clipboardCopy") is True, "the page may copy to the clipboard")
    sub = app.get("subtitleShown") or {}
    check(sub.get("text") == "Search visibility, audited & actioned" and sub.get("insideSidebar") is True
          and 0 < (sub.get("scrollWidth") or 0) <= (sub.get("clientWidth") or 0) + 1,
          "the sidebar's subtitle shows whole at 1280 x 820: %s" % sub)
    check(app.get("href") == "palvin://localhost/index.html", "page loaded from the embedded table: %s" % app.get("href"))
    check(app.get("title") == TITLE, "document title")
    check(app.get("bridgeType") == "object" and app.get("bridgeFrozen") is True, "bridge object is defined and frozen")
    check(app.get("bridgeReplaceable") is False, "page cannot replace the bridge object")
    check(app.get("rootMounted") is True, "interface mounted into #root")
    check(app.get("rootBackground") == "rgb(10, 10, 15)", "root background is surface-900: %s" % app.get("rootBackground"))
    check(app.get("rootUserSelect") == "none", "chrome text is not selectable (-webkit-user-select)")
    check(app.get("iconWidth") == 256, "icon asset loads (256 px wide)")
    check(app.get("unknownPathIsDocument") is True, "an unknown path is answered with index.html")
    types = sorted((app.get("assetTypes") or {}).values())
    check(types == ["text/css", "text/javascript"], "script and stylesheet carry Content-Type headers: %s" % types)

    resolve = app.get("resolve") or {}
    value = resolve.get("resolved")
    check(isinstance(value, dict) and value.get("mode") == "Polite", "a command resolves with its value: %s" % resolve)
    text = (app.get("textRejection") or {}).get("rejected")
    check(isinstance(text, str) and "runId" in text and "get_run" in text, "argument error rejects with plain text: %r" % text)
    obj = (app.get("objectRejection") or {}).get("rejected")
    check(isinstance(obj, dict) and isinstance(obj.get("type"), str) and isinstance(obj.get("message"), str),
          "command error rejects with the {type, message} object: %r" % obj)
    unknown = (app.get("unknownCommand") or {}).get("rejected")
    check(unknown == "Command no_such_command not found", "unknown command rejects with plain text: %r" % unknown)
    check(os.path.isfile(os.path.join(data_dir, "palvin_audit.db")), "database exists in the data folder")
    check(os.path.isdir(os.path.join(data_dir, "webview")), "web view profile is kept in the data folder")


def check_foreign_results(foreign):
    check(foreign.get("href") == FOREIGN_URI, "foreign page loaded into the view: %s" % foreign.get("href"))
    check(foreign.get("bridgeType") == "undefined", "foreign page has no bridge object")
    direct = foreign.get("direct") or {}
    check("answered" not in direct, "foreign page gets no answer from the bridge: %s" % direct)
    check("refused" in direct or "silent" in direct or direct == "no handler", "foreign call refused: %s" % direct)


def smoke(app_exe, artifacts):
    home = tempfile.mkdtemp(prefix="palvin-smoke-")
    try:
        env = base_env(home)
        out = os.path.join(home, "out.json")
        env.update(
            PALVIN_SMOKE_SCRIPT=os.path.join(HERE, "app.js"),
            PALVIN_SMOKE_FOREIGN_SCRIPT=os.path.join(HERE, "foreign.js"),
            PALVIN_SMOKE_OUT=out,
        )
        display = env.pop("DISPLAY")
        with open(os.path.join(artifacts, "smoke-app.log"), "w") as log:
            # Started from a folder of its own: the build copy reads resources/auth.json beside it.
            proc = subprocess.Popen([app_exe, "--display=" + display], env=env, cwd=home, stdout=log,
                                    stderr=subprocess.STDOUT)
            try:
                win = wait_for(painted_window, 90, 0.25)
                last = find_window()
                check(win is not None, "window titled %s shows the page on surface-900 (#0a0a0f); last window %s, pixel %s"
                      % (TITLE, last, last and window_pixel(last, 1200, 60)))
                if win is None:
                    run(["/usr/bin/import", "-window", "root", os.path.join(artifacts, "smoke-window.png")])
                    return
                check_window(win, artifacts)
                # The page script waits for Ctrl+plus presses, which must not zoom the page;
                # press until it reports (its listener may start just after the first paint).
                run(["xdotool", "windowfocus", win])

                def press_and_read():
                    run(["xdotool", "key", "--window", win, "ctrl+plus", "ctrl+plus"])
                    return read_json(out)

                first = wait_for(press_and_read, 90, 1.0)
                check(first is not None and "app" in first, "page script ran through the bridge")
                if first is None:
                    return
                print(json.dumps(first, indent=1), flush=True)
                check_app_results(first["app"], os.path.join(env["XDG_DATA_HOME"], APP_ID))
                check(proc.poll() is None and find_window() is not None,
                      "the window stays open after the page ran (exit %s)" % proc.poll())

                proc.send_signal(signal.SIGUSR1)
                code = proc.wait(timeout=60)
                final = read_json(out) or {}
                print(json.dumps(final.get("foreign"), indent=1), flush=True)
                check_foreign_results(final.get("foreign") or {})
                check(code == 0, "application exits with 0 when its window closes (got %s)" % code)
                log.flush()
                with open(os.path.join(artifacts, "smoke-app.log")) as f:
                    degraded = [line for line in f if "auth init degraded" in line]
                check(degraded == [], "auth.json read beside the executable from another folder: %s" % degraded)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
                if failures:
                    log.flush()
                    with open(os.path.join(artifacts, "smoke-app.log")) as f:
                        print("--- application log (end) ---\n" + f.read()[-3000:], flush=True)
    finally:
        shutil.rmtree(home, ignore_errors=True)


FIXTURE_PAGE = b"""<!doctype html><html lang="en"><head><meta charset="utf-8">
<title>Smoke fixture bakery in Springfield</title>
<meta name="description" content="A small fixture page for the window smoke test of the run overview.">
</head><body><h1>Fresh bread every morning</h1>
<p>We bake sourdough, rye and spelt loaves every morning in Springfield.</p>
<a href="/about">About us</a></body></html>"""


def serve_fixture():
    """A tiny site on 127.0.0.1 with two pages; robots.txt and sitemaps answer 404."""
    import http.server
    import threading

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path in ("/", "/about"):
                body = FIXTURE_PAGE
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
            else:
                body = b"not found"
                self.send_response(404)
                self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def overview(app_exe, devhost, artifacts):
    """Audits a fixture site with the dev host, then opens it in the real window and keeps
    a screenshot of its run overview."""
    home = tempfile.mkdtemp(prefix="palvin-smoke-")
    server = serve_fixture()
    try:
        env = base_env(home)
        data_dir = os.path.join(env["XDG_DATA_HOME"], APP_ID)
        os.makedirs(data_dir, exist_ok=True)
        args = json.dumps({"url": "http://127.0.0.1:%d/" % server.server_address[1],
                           "mode": {"SiteCrawl": {"max_pages": 5}}, "localApplicable": False})
        r = subprocess.run([devhost, "invoke", "start_audit", args, "--wait", "--data", data_dir],
                           env=env, capture_output=True, text=True, timeout=120)
        check(r.returncode == 0 and '"status":"Done"' in r.stdout, "fixture site audited: %s %s" % (r.stdout, r.stderr))
        out = os.path.join(home, "out.json")
        env.update(PALVIN_SMOKE_SCRIPT=os.path.join(HERE, "overview.js"), PALVIN_SMOKE_OUT=out)
        with open(os.path.join(artifacts, "smoke-overview-app.log"), "w") as log:
            proc = subprocess.Popen([app_exe], env=env, stdout=log, stderr=subprocess.STDOUT)
            try:
                result = wait_for(lambda: read_json(out), 90, 0.25)
                app = (result or {}).get("app") or {}
                check(app.get("siteListed") is True, "the audited site is listed in the sidebar")
                check(app.get("overviewShown") is True, "the run overview is shown: %r" % app.get("mainText"))
                # The X window can lag behind the page: wait until it shows the dark theme.
                def dark_window():
                    win = find_window()
                    px = win and window_pixel(win, 5, 5)
                    return win if px and max(px) < 64 else None

                check(wait_for(dark_window, 60, 0.25) is not None, "the overview window has painted")
                time.sleep(1.0)
                shot = os.path.join(artifacts, "smoke-overview.png")
                if os.path.exists(shot):
                    os.remove(shot)
                run(["/usr/bin/import", "-window", "root", shot])
                check(os.path.exists(shot), "overview screenshot saved to %s" % shot)
                proc.send_signal(signal.SIGUSR1)
                proc.wait(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
    finally:
        server.shutdown()
        shutil.rmtree(home, ignore_errors=True)


def unused_display():
    """An X display name no server listens on: the first number from 7351 without a socket."""
    try:
        with open("/proc/net/unix") as f:
            sockets = set(line.split()[-1] for line in f if line.strip())
    except OSError:
        sockets = set()
    n = 7351
    while os.path.exists("/tmp/.X11-unix/X%d" % n) or ("@/tmp/.X11-unix/X%d" % n) in sockets:
        n += 1
    return ":%d" % n


def failed_start(app_exe):
    home = tempfile.mkdtemp(prefix="palvin-smoke-")
    try:
        # The data folder cannot be created: its parent is a regular file.
        env = base_env(home)
        blocker = os.path.join(home, "not-a-folder")
        open(blocker, "w").close()
        env["XDG_DATA_HOME"] = blocker
        r = subprocess.run([app_exe], env=env, capture_output=True, text=True, timeout=60)
        check(r.returncode == 1, "a database failure stops start-up with exit 1 (got %s)" % r.returncode)
        check(re.search(r"Failed to setup app: error encountered during setup hook: \S", r.stderr) is not None,
              "setup failure message: %r" % r.stderr.strip()[-300:])

        # A display that cannot be opened: named in the environment (DISPLAY or WAYLAND_DISPLAY), on the
        # command line, or none.
        dead = unused_display()
        for what, display_vars, args, shown in [
            ("no display", {}, [], ""),
            ("DISPLAY names no server", {"DISPLAY": dead}, [], dead),
            ("WAYLAND_DISPLAY names no compositor", {"WAYLAND_DISPLAY": "palvin-no-such-socket"}, [],
             "palvin-no-such-socket"),
            ("--display names no server", {}, ["--display=" + dead], dead),
            ("--display over a working DISPLAY", {"DISPLAY": os.environ["DISPLAY"]}, ["--display", dead], dead),
        ]:
            env = base_env(home)
            env.pop("DISPLAY", None)
            env.update(display_vars)
            r = subprocess.run([app_exe] + args, env=env, capture_output=True, text=True, timeout=60)
            want = 'error while running palvinagent: GtkInitError { display: "%s" }' % shown
            check(r.returncode == 1 and want in r.stderr.splitlines(),
                  "%s stops start-up with exit 1 and %r: exit %s, %r" % (what, want, r.returncode, r.stderr.strip()[-300:]))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    app_exe, artifacts = sys.argv[1], sys.argv[2]
    devhost = sys.argv[3] if len(sys.argv) > 3 else None
    os.makedirs(artifacts, exist_ok=True)
    if not os.environ.get("DISPLAY"):
        print("no X display: run under xvfb-run", file=sys.stderr)
        return 2
    smoke(app_exe, artifacts)
    if devhost:
        overview(app_exe, devhost, artifacts)
    failed_start(app_exe)
    print("%d failed" % len(failures) if failures else "all window smoke checks passed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
