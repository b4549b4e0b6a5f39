#!/usr/bin/python3
"""The web page in headless Chromium or Firefox, against the native programs.

    browser_test.py BUILD_DIR [chromium|firefox]

Serves BUILD_DIR/web from 127.0.0.1 on a free port (and once opens it from
a file URL), drives the page through its element ids and compares what it
gives with what build/korvanel, build/korvanel-native and a native patch
executable give for the same inputs: the bytes written and the console text.
Both browsers run the same cases, each through a driver of its own (below).
Leaves its files and a screenshot of the page in BUILD_DIR/web-test/BROWSER/.
Needs Debian's python3-selenium, and chromium and chromium-driver or
firefox-esr (which runs without geckodriver: see marionette.py).
"""

import base64
import os
import random
import shutil
import struct
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import marionette
import page_host

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
PAGE_DIR = os.path.join(BUILD, "web")
BROWSER = sys.argv[2] if len(sys.argv) > 2 else "chromium"
WORK = os.path.join(BUILD, "web-test", BROWSER)
MAKERS = {"dos-windows": os.path.join(BUILD, "korvanel"),
          "linux": os.path.join(BUILD, "korvanel-native")}
INVALID_PATCH = "\nError: It appears that this is not a vaild IPS patch.\n"


def plain(offset, data):
    return struct.pack(">I", offset)[1:] + struct.pack(">H", len(data)) + data


def run_record(offset, length, fill):
    return struct.pack(">I", offset)[1:] + b"\0\0" + struct.pack(">HB", length, fill)


def ips(*records):
    return b"PATCH" + b"".join(records) + b"EOF"


def shown(console_bytes):
    """A console's bytes as the page's console element shows them."""
    return console_bytes.replace(b"\0", b"").decode("utf-8", "replace").replace("\r\n", "\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fresh_dir(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def native_make(stub, ips_path, answers):
    """The maker of `stub` run on `ips_path` in a directory of its own, with
    the answers on standard input: (console bytes, status, output or None)."""
    case = fresh_dir("native-make")
    shutil.copy(ips_path, case)
    done = subprocess.run([MAKERS[stub], os.path.basename(ips_path)], cwd=case,
                          input="".join(a + "\n" for a in answers).encode(), capture_output=True)
    output = os.path.join(case, answers[2]) if answers[2] else None
    written = read(output) if output and os.path.isfile(output) else None
    return done.stdout, done.returncode, written


def native_apply(patch, target_name, target):
    """A Linux patch executable run where `target_name` holds `target`:
    (console bytes, the target afterwards)."""
    case = fresh_dir("native-apply")
    exe = os.path.join(case, "PATCH")
    with open(exe, "wb") as f:
        f.write(patch)
    os.chmod(exe, 0o755)
    with open(os.path.join(case, target_name), "wb") as f:
        f.write(target)
    done = subprocess.run([exe], cwd=case, capture_output=True, timeout=60)
    return done.stdout, read(os.path.join(case, target_name))


# --- Drivers -----------------------------------------------------------------
#
# What the cases do to the page, each browser's way: open a URL, pick a file
# into a file input, type into a text field, choose an option, click, run a
# script (arguments and results are JSON values) and take a screenshot. The
# elements are named by their ids.

class Driver:
    """What both drivers do alike: their `browser` runs scripts under the
    same names."""

    def script(self, source, *args):
        return self.browser.execute_script(source, *args)

    def async_script(self, source, *args):
        return self.browser.execute_async_script(source, *args)

    def quit(self):
        self.browser.quit()


class Chromium(Driver):
    """Headless Chromium under chromedriver, through Selenium."""

    def __init__(self, home):
        self.browser = page_host.start_browser(home)

    def open(self, url):
        self.browser.get(url)

    def pick(self, element_id, path):
        # A file input takes a path typed into it; clearing it first keeps
        # one file, not a list.
        field = self.browser.find_element(By.ID, element_id)
        self.browser.execute_script("arguments[0].value = '';", field)
        field.send_keys(path)

    def type_into(self, element_id, text):
        field = self.browser.find_element(By.ID, element_id)
        field.clear()
        if text:
            field.send_keys(text)

    def choose(self, element_id, value):
        Select(self.browser.find_element(By.ID, element_id)).select_by_value(value)

    def click(self, element_id):
        self.browser.find_element(By.ID, element_id).click()

    def screenshot(self, path):
        self.browser.save_screenshot(path)


class Firefox(Driver):
    """Headless Firefox over Marionette (marionette.py). Its element commands
    are WebDriver's, so a file input gets a path typed into it here too."""

    def __init__(self, home):
        self.browser = marionette.Firefox(home)

    def open(self, url):
        self.browser.navigate(url)

    def pick(self, element_id, path):
        # As in Chromium: the input emptied first, then the path typed.
        self.script("document.getElementById(arguments[0]).value = '';", element_id)
        self.browser.send_keys(self.browser.find("#" + element_id), path)

    def type_into(self, element_id, text):
        field = self.browser.find("#" + element_id)
        self.browser.clear(field)
        if text:
            self.browser.send_keys(field, text)

    def choose(self, element_id, value):
        self.browser.click(self.browser.find(f"#{element_id} option[value='{value}']"))

    def click(self, element_id):
        self.browser.click(self.browser.find("#" + element_id))

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(self.browser.screenshot_png())


DRIVERS = {"chromium": Chromium, "firefox": Firefox}


class Page(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(WORK)
        cls.files = fresh_dir("inputs")
        rng = random.Random(14)
        cls.target = rng.randbytes(200000)
        # Plain and run records, one over the other, one past the target's end.
        cls.records = [plain(16, b"new bytes"), run_record(1000, 5000, 0xEE),
                       plain(1002, b"over the run"), plain(250000, rng.randbytes(3000))]
        cls.ips_path = cls.write("fix.ips", ips(*cls.records))

        cls.server, cls.url = page_host.serve(PAGE_DIR)
        cls.page = DRIVERS[BROWSER](fresh_dir("browser-home"))
        cls.page.open(cls.url)

    @classmethod
    def tearDownClass(cls):
        cls.page.quit()
        page_host.stop(cls.server)

    @classmethod
    def write(cls, name, data):
        path = os.path.join(cls.files, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    # --- Driving the page -------------------------------------------------

    def finish(self, panel):
        """Waits for the run of `panel` to end: (console text, download bytes
        or None, download name or None)."""
        deadline = time.monotonic() + 60
        while self.page.script("return document.getElementById(arguments[0])"
                               ".getAttribute('data-done');", panel + "-console") != "1":
            if time.monotonic() > deadline:
                status = self.page.script("return document.querySelector('.status').textContent;")
                self.fail(f"the {panel} run did not end; status: {status!r}")
            time.sleep(0.05)
        text, name, encoded = self.page.async_script("""
            const [panel, done] = [arguments[0], arguments[arguments.length - 1]];
            const text = document.getElementById(panel + "-console").textContent;
            const link = document.getElementById(panel + "-download");
            if (!link) return done([text, null, null]);
            const request = new XMLHttpRequest();
            request.open("GET", link.href);
            request.responseType = "arraybuffer";
            request.onload = () => {
              const bytes = new Uint8Array(request.response);
              let binary = "";
              for (let i = 0; i < bytes.length; i += 8192)
                binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
              done([text, link.download, btoa(binary)]);
            };
            request.onerror = () => done([text, link.download, null]);
            request.send();""", panel)
        if name is None:
            return text, None, None
        self.assertIsNotNone(encoded, "the download could not be read")
        return text, base64.b64decode(encoded), name

    def page_make(self, stub, ips_path, answers):
        self.page.pick("ips-file", ips_path)
        self.page.choose("stub", stub)
        for element_id, answer in zip(("target-name", "info-text", "output-name"), answers):
            self.page.type_into(element_id, answer)
        self.page.click("make")
        return self.finish("make")

    def page_apply(self, patch_path, target_path):
        self.page.pick("patch-file", patch_path)
        self.page.pick("target-file", target_path)
        self.page.click("apply")
        return self.finish("apply")

    def expected_result(self):
        out = bytearray(self.target)
        stream = ips(*self.records)
        at = 5
        while stream[at:at + 3] != b"EOF":
            offset = int.from_bytes(stream[at:at + 3], "big")
            size = int.from_bytes(stream[at + 3:at + 5], "big")
            if size == 0:
                data = bytes([stream[at + 7]]) * int.from_bytes(stream[at + 5:at + 7], "big")
                at += 8
            else:
                data = stream[at + 5:at + 5 + size]
                at += 5 + size
            if offset > len(out):
                out.extend(bytes(offset - len(out)))
            out[offset:offset + len(data)] = data
        return bytes(out)

    # --- The cases ----------------------------------------------------------

    def test_make_writes_what_each_maker_writes(self):
        answers_of = [["TOOL.BIN", "Fixes the intro, ünïcode too", "NEWTOOL.EXE"],
                      ["ABCDEFGH.BIN", "x" * 90, "patch"], ["", "", "P"]]
        for stub in MAKERS:
            for answers in answers_of:
                with self.subTest(stub=stub, answers=answers):
                    console, status, written = native_make(stub, self.ips_path, answers)
                    self.assertEqual(status, 0, console)
                    text, made, name = self.page_make(stub, self.ips_path, answers)
                    self.assertEqual(text, shown(console))
                    self.assertEqual(name, answers[2])
                    self.assertIsNotNone(made)
                    self.assertEqual(made, written)

    def test_refusals_show_the_makers_texts_and_offer_nothing(self):
        lower = self.write("lower.ips", b"patch" + plain(0, b"x") + b"EOF")
        tail = self.write("tail.ips", ips(plain(0, b"x")) + b"\0\0\1")
        short = self.write("short.ips", b"PATCHEO")
        cases = [(lower, ["T", "I", "O"]), (tail, ["T", "I", "O"]), (short, ["T", "I", "O"]),
                 (self.ips_path, ["ABCDEFGH.IJKL", "I", "O"]),
                 (self.ips_path, ["T", "I", ""]),
                 (self.ips_path, ["T", "I", "fix.ips"])]
        for ips_path, answers in cases:
            with self.subTest(ips=os.path.basename(ips_path), answers=answers):
                console, status, _ = native_make("linux", ips_path, answers)
                self.assertEqual(status, 1)
                text, made, _ = self.page_make("linux", ips_path, answers)
                self.assertEqual(text, shown(console))
                self.assertIsNone(made)

    def test_apply_gives_what_the_native_patcher_gives(self):
        _, _, patch = native_make("linux", self.ips_path, ["TOOL.BIN", "v2", "PATCH"])
        patch_path = self.write("linux-patch", patch)
        target_path = self.write("TOOL.BIN", self.target)
        console, native_result = native_apply(patch, "TOOL.BIN", self.target)
        self.assertEqual(native_result, self.expected_result())
        text, result, name = self.page_apply(patch_path, target_path)
        self.assertEqual(text, shown(console))
        self.assertTrue(text.endswith("Patching...OK\nFile patched sucessfully!\n"), text)
        self.assertEqual(name, "TOOL.BIN")
        self.assertEqual(result, native_result)
        # The picked file is left as it was.
        self.assertEqual(read(target_path), self.target)

    def test_patch_executable_of_every_maker_applies(self):
        target_path = self.write("TOOL.BIN", self.target)
        answers = ["TOOL.BIN", "from every maker", "PATCH.EXE"]
        patches = {f"build/{os.path.basename(MAKERS[s])}": native_make(s, self.ips_path, answers)[2]
                   for s in MAKERS}
        for stub in MAKERS:
            patches[f"the page, {stub}"] = self.page_make(stub, self.ips_path, answers)[1]
        for maker, patch in patches.items():
            with self.subTest(maker=maker):
                self.assertIsNotNone(patch)
                text, result, _ = self.page_apply(self.write("PATCH.EXE", patch), target_path)
                self.assertTrue(text.endswith("File patched sucessfully!\n"), text)
                self.assertEqual(result, self.expected_result())

    def test_damaged_patch_shows_the_invalid_patch_text_and_offers_nothing(self):
        _, _, patch = native_make("linux", self.ips_path, ["TOOL.BIN", "v2", "PATCH"])
        target_path = self.write("TOOL.BIN", self.target)
        stream = ips(*self.records)
        stub, texts = patch[:-104 - len(stream)], patch[-104:-8]

        def carrying(new_stream):
            size = len(new_stream)
            return stub + new_stream + texts + struct.pack("<II", size ^ 0xFFFFFFFF, size)

        damaged = {"trailer zeroed": patch[:-8] + bytes(8),
                   "header changed": carrying(b"p" + stream[1:]),
                   "stream cut inside a record": carrying(stream[:-20])}
        for what, bytes_ in damaged.items():
            with self.subTest(damage=what):
                console, untouched = native_apply(bytes_, "TOOL.BIN", self.target)
                self.assertEqual(untouched, self.target)
                text, result, _ = self.page_apply(self.write("DAMAGED", bytes_), target_path)
                self.assertEqual(text, shown(console))
                self.assertTrue(text.endswith(INVALID_PATCH), text)
                self.assertIsNone(result)

    def test_dropped_file_is_the_picked_one_and_its_size_is_shown(self):
        for element_id in ("ips-file", "patch-file", "target-file"):
            with self.subTest(picker=element_id):
                picked = self.page.script("""
                    const input = document.getElementById(arguments[0]);
                    const files = new DataTransfer();
                    files.items.add(new File([new Uint8Array(1536)], "dropped.bin"));
                    const drop = new DragEvent("drop", {dataTransfer: files, bubbles: true,
                                                        cancelable: true});
                    input.closest(".drop").dispatchEvent(drop);
                    return [input.files.length && input.files[0].name,
                            document.getElementById(arguments[0] + "-size").textContent];
                    """, element_id)
                self.assertEqual(picked, ["dropped.bin", "dropped.bin: 1,536 bytes (1.5 KiB)"])

    def test_zz_page_opened_from_a_file_works_too(self):
        # Last, since it leaves the page at its file URL; first the screenshot
        # of the served page after a run of each kind.
        answers = ["TOOL.BIN", "Fixes the intro", "NEWTOOL.EXE"]
        self.page_make("dos-windows", self.ips_path, answers)
        _, _, patch = native_make("linux", self.ips_path, ["TOOL.BIN", "v2", "PATCH"])
        self.page_apply(self.write("PATCH", patch), self.write("TOOL.BIN", self.target))
        self.page.screenshot(os.path.join(WORK, "web-page.png"))

        self.page.open("file://" + os.path.join(PAGE_DIR, "index.html"))
        _, _, written = native_make("dos-windows", self.ips_path, answers)
        _, made, _ = self.page_make("dos-windows", self.ips_path, answers)
        self.assertEqual(made, written)
        _, result, _ = self.page_apply(self.write("PATCH", patch), self.write("TOOL.BIN", self.target))
        self.assertEqual(result, self.expected_result())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
