"""Starts the application under Xvfb with a prepared data folder and saves a
PNG of every route and of the overlay in each dictation state, light and
dark, through WebKitWebDriver's HTTP interface."""

import base64
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

# Add a route here when you build its screen: (file name, path).
ROUTES = [
    ("home", "/"),
    ("setup", "/setup"),
    ("settings", "/settings"),
    ("settings-recording", "/settings/recording"),
    ("settings-captures", "/settings/captures"),
    ("settings-transcription", "/settings/transcription"),
    ("settings-local-technology", "/settings/local-technology"),
    ("settings-sound", "/settings/sound"),
    ("settings-system", "/settings/system"),
    ("settings-analytics", "/settings/analytics"),
    ("settings-about", "/settings/about"),
    ("settings-shortcuts", "/settings/shortcuts"),
    ("settings-shortcuts-local", "/settings/shortcuts/local"),
    ("settings-shortcuts-global", "/settings/shortcuts/global"),
    ("desktop-app", "/desktop-app"),
    ("install-ffmpeg", "/install-ffmpeg"),
    ("debug", "/debug"),
    ("macos-enable-accessibility", "/macos-enable-accessibility"),
    ("macos-translocation-warning", "/macos-translocation-warning"),
    ("recordings", "/recordings"),
    ("global-shortcut", "/global-shortcut"),
    ("unknown-route", "/no-such-page"),
]

# Screens reached by a click on a route: (file name, path, what is clicked,
# in order, by CSS selector).
STATES = [
    ("home-unfolded", "/", ["#fold-captures"]),
    ("setup-manual-selection", "/setup", ["[data-model-selector='Parakeet Model'] [role=tab]:nth-child(2)"]),
    ("settings-transcription-manual-selection", "/settings/transcription", ["[data-model-selector] [role=tab]:nth-child(2)"]),
    ("settings-shortcuts-global-recording", "/settings/shortcuts/global", ["[data-set-shortcut]"]),
]

# Runtime status to set, and whether a dictation then completes with a new
# capture (the main window flashes Pasted and tells the overlay).
OVERLAY_STATES = [
    ("listening", "Recording", False),
    ("transcribing", "Transcribing", False),
    ("pasting", "Pasting", False),
    ("pasted", "Idle", True),
]

THEMES = [("light", None), ("dark", "dark")]

CAPTURES = [
    ("native-1717236000000", "2024-06-01T10:00:00.000+00:00", "Remind me to send the quarterly numbers to Dana before Friday."),
    ("native-1717239600000", "2024-06-01T11:00:00.000+00:00", "The meeting moved to Thursday at three, same room as last week."),
    ("native-1717243200000", "2024-06-01T12:00:00.000+00:00", "Hello, world."),
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wav_bytes(seconds=0.2, rate=16000):
    frames = int(seconds * rate)
    data = b"\0\0\0\0" * frames
    header = b"RIFF" + (36 + len(data)).to_bytes(4, "little") + b"WAVEfmt "
    header += (16).to_bytes(4, "little") + (3).to_bytes(2, "little") + (1).to_bytes(2, "little")
    header += rate.to_bytes(4, "little") + (rate * 4).to_bytes(4, "little") + (4).to_bytes(2, "little")
    header += (32).to_bytes(2, "little") + b"data" + len(data).to_bytes(4, "little")
    return header + data


def prepare(root: Path):
    for folder in ("data", "state", "cache", "config", "runtime", "home"):
        (root / folder).mkdir(parents=True)
    os.chmod(root / "runtime", 0o700)
    recordings = root / "data" / "com.tovra.app" / "recordings"
    recordings.mkdir(parents=True)
    for capture_id, recorded_at, text in CAPTURES:
        (recordings / f"{capture_id}.wav").write_bytes(wav_bytes())
        (recordings / f"{capture_id}.md").write_text(
            f"---\nid: {capture_id}\ntitle: ''\nrecordedAt: '{recorded_at}'\nupdatedAt: '{recorded_at}'\n"
            f"transcriptionStatus: DONE\n---\n{text}\n"
        )
    model = root / "data" / "com.tovra.app" / "models" / "parakeet" / "parakeet-tdt-0.6b-v3-int8"
    model.mkdir(parents=True)
    return model


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method, headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=60) as response:
            return json.loads(response.read() or b"null")

    def call(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)["value"]

    def execute(self, script, *args):
        return self.call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def invoke(self, command, args=None):
        return self.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__TOVRA_IPC__.invoke(arguments[0], arguments[1]).then((v) => done({ok: true, value: v}), (e) => done({ok: false, value: String(e)}));",
            command, args or {})

    def to_label(self, label):
        for handle in self.call("GET", "/window/handles"):
            self.call("POST", "/window", {"handle": handle})
            if self.execute("return window.__TOVRA_IPC__ ? window.__TOVRA_IPC__.label : null;") == label:
                return True
        return False

    def screenshot(self, path: Path):
        path.write_bytes(base64.b64decode(self.call("GET", "/screenshot")))


def wait(predicate, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        try:
            if predicate():
                return True
        except Exception:
            pass
        time.sleep(0.2)
    return False


def set_theme(driver, theme_class):
    # The pictures' own recolouring: the theme classes the root layout sets.
    driver.execute(
        "const root = document.documentElement; root.classList.remove('dark', 'theme-tovra');"
        "if (arguments[0]) root.classList.add(arguments[0]); root.style.colorScheme = arguments[0] ? 'dark' : 'light';",
        theme_class)


def main():
    build = Path(sys.argv[1])
    app = build / "src" / "tovra"
    out = build / "screens"
    out.mkdir(parents=True, exist_ok=True)
    root = Path(tempfile.mkdtemp(prefix="tovra-screens-"))
    model = prepare(root)
    processes = []
    try:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1200x24", "-nolisten", "tcp"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        processes.append(xvfb)
        display = ":" + xvfb.stdout.readline().decode().strip()
        env = dict(os.environ, DISPLAY=display, XDG_DATA_HOME=str(root / "data"), XDG_STATE_HOME=str(root / "state"),
                   XDG_CACHE_HOME=str(root / "cache"), XDG_CONFIG_HOME=str(root / "config"),
                   XDG_RUNTIME_DIR=str(root / "runtime"), HOME=str(root / "home"), GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   WEBKIT_DISABLE_COMPOSITING_MODE="1", TOVRA_E2E_ALLOW_AUTOMATION="1")
        if subprocess.run(["bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "true"], capture_output=True).returncode != 0:
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                               stdout=subprocess.PIPE, env=env)
        processes.append(bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
        port = free_port()
        processes.append(subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        driver = Driver(port)
        assert wait(lambda: driver.request("GET", "/status") is not None), "WebKitWebDriver did not start"
        created = driver.request("POST", "/session", {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": str(app), "args": []}}}})
        driver.session = created["value"]["sessionId"]
        assert wait(lambda: driver.to_label("main"), 60), "no main window"
        # A model path, so that the onboarding check does not divert to set-up.
        driver.execute("localStorage.setItem('tovra.device.transcription.parakeet.modelPath', JSON.stringify(arguments[0]));"
                       "localStorage.setItem('tovra.setup.completedAt', new Date().toISOString());",
                       str(model))
        for theme, theme_class in THEMES:
            for name, route in ROUTES:
                driver.to_label("main")
                driver.execute("location.assign(arguments[0]);", route)
                time.sleep(0.5)
                wait(lambda: driver.execute("return document.readyState;") == "complete")
                time.sleep(2)
                set_theme(driver, theme_class)
                time.sleep(0.5)
                driver.screenshot(out / f"{name}-{theme}.png")
                print(f"{name}-{theme}.png")
            for name, route, clicks in STATES:
                driver.to_label("main")
                driver.execute("location.assign(arguments[0]);", route)
                time.sleep(0.5)
                wait(lambda: driver.execute("return document.readyState;") == "complete")
                time.sleep(2)
                for selector in clicks:
                    driver.execute("const e = document.querySelector(arguments[0]);"
                                   "e?.click(); e?.scrollIntoView({ block: 'start' });", selector)
                    time.sleep(1)
                set_theme(driver, theme_class)
                time.sleep(0.5)
                driver.screenshot(out / f"{name}-{theme}.png")
                print(f"{name}-{theme}.png")
            driver.to_label("main")
            driver.execute("location.assign('/');")
            time.sleep(3)
            set_theme(driver, theme_class)
            for name, status, pasted in OVERLAY_STATES:
                driver.to_label("main")
                driver.invoke("set_dictation_runtime_state", {"status": status, "message": None})
                if pasted:
                    fresh = f"native-{int(time.time() * 1000)}"
                    recordings = root / "data" / "com.tovra.app" / "recordings"
                    (recordings / f"{fresh}.wav").write_bytes(wav_bytes())
                    (recordings / f"{fresh}.md").write_text(
                        f"---\nid: {fresh}\nrecordedAt: '{time.strftime('%Y-%m-%dT%H:%M:%S+00:00', time.gmtime())}'\n---\nJust dictated.\n")
                    driver.execute("window.dispatchEvent(new Event('tovra:pipeline-complete'));")
                time.sleep(0.6)
                if driver.to_label("overlay"):
                    set_theme(driver, theme_class)
                    driver.screenshot(out / f"overlay-{name}-{theme}.png")
                    print(f"overlay-{name}-{theme}.png")
            driver.to_label("main")
            driver.invoke("set_dictation_runtime_state", {"status": "Idle", "message": None})
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(root, ignore_errors=True)
    print(f"pictures in {out}")


if __name__ == "__main__":
    main()
