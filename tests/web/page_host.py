"""What the page's tests (browser_test.py) and its benchmark
(bench/web_bench.py) run it in: a web server on 127.0.0.1 and Debian's
Chromium, headless under Debian's chromedriver."""

import functools
import http.server
import os
import threading

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_head(self):
        self.server.requested.append(self.path)
        return super().send_head()


def serve(directory):
    """Serves `directory` from 127.0.0.1 on a free port, from a thread of its
    own: (server, URL of its index.html). The server's `requested` lists the
    path of every request it got. Stop it with stop(server)."""
    handler = functools.partial(_QuietHandler, directory=directory)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.requested = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/index.html"


def stop(server):
    server.shutdown()
    server.server_close()


def start_browser(home):
    """A headless Chromium with its own HOME and profile under `home`. On a
    closed network it needs the background-networking flags, and as root it
    needs --no-sandbox."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--window-size=1280,1000",
                 f"--user-data-dir={os.path.join(home, 'profile')}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    service = Service("/usr/bin/chromedriver", env=dict(os.environ, HOME=home))
    return webdriver.Chrome(service=service, options=options)
