"""A headless Firefox driven over Marionette, its own remote protocol, with
nothing but Python's standard library: no geckodriver.

Firefox is started with a fresh profile whose user.js sets `marionette.port`
to 0, so that it listens on a free port and writes that port to the file
MarionetteActivePort in the profile. Each message on the connection is its
JSON text's length in decimal, a colon and the text. A command is
[0, id, name, parameters]; its response is [1, id, error or null, result].
Once connected, Firefox sends a greeting before anything else.
"""

import base64
import json
import os
import shutil
import socket
import subprocess
import time

FIREFOX = "/usr/bin/firefox-esr"
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

# Marionette sets the prefs a test run needs itself; these keep a fresh
# profile quiet on a closed network besides.
PREFS = {
    "marionette.port": 0,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "app.update.disabledForTesting": True,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.reportingpolicy.firstRun": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "extensions.update.enabled": False,
    "browser.safebrowsing.update.enabled": False,
    "app.normandy.enabled": False,
}


class MarionetteError(Exception):
    """A command's error response: its WebDriver error code and message."""

    def __init__(self, command, error):
        self.code = error.get("error")
        super().__init__(f"{command}: {self.code}: {error.get('message')}")


class Firefox:
    """One headless Firefox with its own HOME and profile under `home`, and
    a WebDriver session in it. quit() ends both."""

    def __init__(self, home, window=(1280, 1000)):
        profile = os.path.join(home, "profile")
        shutil.rmtree(profile, ignore_errors=True)
        os.makedirs(profile)
        with open(os.path.join(profile, "user.js"), "w") as f:
            for name, value in PREFS.items():
                f.write(f"user_pref({json.dumps(name)}, {json.dumps(value)});\n")
        self.log = open(os.path.join(home, "firefox.log"), "wb")
        # Run as root, Firefox wants a HOME of its own; MOZ_HEADLESS keeps it
        # off any display even where one is set.
        # -remote-allow-system-access lets set_pref reach the browser's own
        # scripts.
        env = dict(os.environ, HOME=home, MOZ_HEADLESS="1")
        self.process = subprocess.Popen(
            [FIREFOX, "--headless", "--marionette", "-remote-allow-system-access", "--profile",
             profile, "-no-remote", "about:blank"], env=env, stdin=subprocess.DEVNULL, stdout=self.log,
            stderr=subprocess.STDOUT)
        self.last_id = 0
        self.socket = None
        try:
            self.socket = socket.create_connection(("127.0.0.1", self._port(profile)), timeout=300)
            self.stream = self.socket.makefile("rb")
            greeting = self._receive()
            if greeting.get("applicationType") != "gecko":
                raise RuntimeError(f"not a Marionette server: {greeting!r}")
            self.command("WebDriver:NewSession", {"capabilities": {"alwaysMatch": {}}})
            self.command("WebDriver:SetWindowRect", {"width": window[0], "height": window[1]})
        except BaseException:
            self.process.terminate()
            self._stop()
            raise

    def _port(self, profile):
        """The port Firefox wrote to its profile once Marionette listens."""
        path = os.path.join(profile, "MarionetteActivePort")
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"Firefox ended at start with status {self.process.returncode}"
                                   f"; see {self.log.name}")
            if os.path.isfile(path):
                with open(path) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.1)
        raise RuntimeError(f"Firefox's Marionette did not start listening; see {self.log.name}")

    def _receive(self):
        length = b""
        while not length.endswith(b":"):
            byte = self.stream.read(1)
            if not byte:
                raise ConnectionError("Firefox closed the Marionette connection")
            length += byte
        return json.loads(self.stream.read(int(length[:-1])))

    def command(self, name, parameters=None):
        """Sends one command and returns its result, or raises its error."""
        self.last_id += 1
        text = json.dumps([0, self.last_id, name, parameters or {}]).encode()
        self.socket.sendall(str(len(text)).encode() + b":" + text)
        while True:
            kind, message_id, error, result = self._receive()
            # Responses may come out of order; a blocking client has only
            # one command under way, so any other is stale.
            if kind == 1 and message_id == self.last_id:
                break
        if error is not None:
            raise MarionetteError(name, error)
        return result

    # --- The WebDriver commands the page's tests use -------------------------

    def navigate(self, url):
        self.command("WebDriver:Navigate", {"url": url})

    def execute_script(self, script, *args):
        return self.command("WebDriver:ExecuteScript", {"script": script, "args": list(args)})["value"]

    def execute_async_script(self, script, *args):
        return self.command("WebDriver:ExecuteAsyncScript",
                            {"script": script, "args": list(args)})["value"]

    def set_script_timeout(self, seconds):
        self.command("WebDriver:SetTimeouts", {"script": int(seconds * 1000)})

    def find(self, css):
        """The reference of the first element `css` selects."""
        found = self.command("WebDriver:FindElement", {"using": "css selector", "value": css})
        return found["value"][ELEMENT_KEY]

    def send_keys(self, element, text):
        self.command("WebDriver:ElementSendKeys", {"id": element, "text": text})

    def clear(self, element):
        self.command("WebDriver:ElementClear", {"id": element})

    def click(self, element):
        self.command("WebDriver:ElementClick", {"id": element})

    def set_pref(self, name, value):
        """Sets Firefox's preference `name` (an integer, a string or a bool)
        from its own privileged scripts, for the pages it shows from then on."""
        self.command("Marionette:SetContext", {"value": "chrome"})
        try:
            self.execute_script("""
                const [name, value] = arguments;
                if (typeof value === "boolean") Services.prefs.setBoolPref(name, value);
                else if (typeof value === "number") Services.prefs.setIntPref(name, value);
                else Services.prefs.setStringPref(name, value);""", name, value)
        finally:
            self.command("Marionette:SetContext", {"value": "content"})

    def screenshot_png(self):
        return base64.b64decode(self.command("WebDriver:TakeScreenshot", {})["value"])

    def quit(self):
        try:
            self.command("Marionette:Quit", {"flags": ["eForceQuit"]})
        except (OSError, ConnectionError, MarionetteError):
            pass
        self._stop()

    def _stop(self):
        if self.socket:
            self.socket.close()
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
