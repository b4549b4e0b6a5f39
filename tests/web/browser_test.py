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
firefox-esr (which runs without geckodriver: see marionette.py), and
axe-core, which tools/setup.sh installs into node_modules/ at the top of the
source tree.
"""

import base64
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zlib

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
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
AXE = os.path.join(SOURCE, "node_modules", "axe-core", "axe.min.js")
# The page's file fields, in the order the cases list what they hold.
FIELDS = ["ips-file", "original-file", "patch-file", "target-file"]


def failure_names(header):
    """The names of the values of the enum `Failure` in `header` (a path
    under the source tree), in their order."""
    with open(os.path.join(SOURCE, header)) as f:
        body = f.read().split("enum class Failure", 1)[1].split("{", 1)[1].split("};", 1)[0]
    return re.findall(r"^\s*(\w+),", body, re.M)


def plain(offset, data):
    return struct.pack(">I", offset)[1:] + struct.pack(">H", len(data)) + data


def run_record(offset, length, fill):
    return struct.pack(">I", offset)[1:] + b"\0\0" + struct.pack(">HB", length, fill)


def ips(*records):
    return b"PATCH" + b"".join(records) + b"EOF"


def shown(console_bytes, code_page="utf-8"):
    """A console's bytes as the page's console element shows them: the
    maker's read as UTF-8, the Patcher's as code page 437."""
    return console_bytes.replace(b"\0", b"").decode(code_page, "replace").replace("\r\n", "\n")


def sparse(path, size, at_start=b"", at_end=b""):
    """A file of `size` bytes at `path` that takes next to no disk: zeros
    but for `at_start` and `at_end`."""
    with open(path, "wb") as f:
        f.write(at_start)
        f.truncate(size)
        if at_end:
            f.seek(size - len(at_end))
            f.write(at_end)
    return path


def read(path):
    with open(path, "rb") as f:
        return f.read()


def fresh_dir(name):
    path = os.path.join(WORK, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def native_make(stub, ips_path, answers, original_path=None):
    """The maker of `stub` run on `ips_path` (and the original file at
    `original_path`, when given) in a directory of its own, with the answers
    on standard input: (console bytes, status, output or None)."""
    case = fresh_dir("native-make")
    arguments = [MAKERS[stub]]
    for path in (ips_path, original_path):
        if path is not None:
            shutil.copy(path, case)
            arguments.append(os.path.basename(path))
    done = subprocess.run(arguments, cwd=case,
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

    def resize(self, width, height):
        self.browser.set_window_size(width, height)

    def screenshot(self, path):
        self.browser.save_screenshot(path)

    def color_scheme(self, scheme):
        self.browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})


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

    def resize(self, width, height):
        self.browser.command("WebDriver:SetWindowRect", {"width": width, "height": height})

    def screenshot(self, path):
        with open(path, "wb") as f:
            f.write(self.browser.screenshot_png())

    def color_scheme(self, scheme):
        # 0 is dark, 1 light.
        self.browser.set_pref("layout.css.prefers-color-scheme.content-override",
                              0 if scheme == "dark" else 1)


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

    def shown_text(self, element_id):
        """The text of the element `element_id`, or None while it is out of
        sight."""
        return self.page.script("""
            const element = document.getElementById(arguments[0]);
            return element.hidden || element.closest("[hidden]") ? null : element.textContent;
            """, element_id)

    def explained(self, program, failure):
        """The sentence the page's table holds for the failure named
        `failure` of `program` ("maker" or "patcher")."""
        return self.page.script("""
            const [program, failure] = arguments;
            return korvanelExplain(program, korvanelFailureNames[program].indexOf(failure));""",
            program, failure)

    def empty_pickers(self):
        self.page.script("""for (const id of arguments[0]) {
                              const input = document.getElementById(id);
                              input.value = "";
                              input.dispatchEvent(new Event("change"));
                            }""", FIELDS)

    def axe_violations(self):
        """The violations of axe-core's WCAG 2 A and AA rules on the page as
        it stands, each as 'rule: the elements it names'."""
        if not self.page.script("return typeof axe !== 'undefined';"):
            if not os.path.isfile(AXE):
                self.fail(f"axe-core is not installed at {AXE}: run tools/setup.sh")
            with open(AXE) as f:
                self.page.script(f.read())
        return self.page.async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {runOnly: {type: "tag", values: ["wcag2a", "wcag2aa"]}})
               .then((results) => done(results.violations.map((violation) =>
                         violation.id + ": " + violation.nodes.map((node) =>
                             node.target.join(" ") + " (" + node.failureSummary + ")").join("; "))),
                     (error) => done(["axe failed: " + error]));""")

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

    def test_make_with_the_original_writes_what_each_maker_writes(self):
        original_path = self.write("TOOL.BIN", self.target)
        answers = ["TOOL.BIN", "Guarded", "NEWTOOL.EXE"]
        try:
            for stub in MAKERS:
                with self.subTest(stub=stub):
                    console, status, written = native_make(stub, self.ips_path, answers,
                                                           original_path)
                    self.assertEqual(status, 0, console)
                    self.page.pick("original-file", original_path)
                    text, made, _ = self.page_make(stub, self.ips_path, answers)
                    self.assertEqual(text, shown(console))
                    self.assertEqual(made, written)
                    # The guard makes it longer than the patch without one.
                    self.assertGreater(len(made), len(native_make(stub, self.ips_path, answers)[2]))
            # An original that the patch leaves as it is, is refused.
            self.page.pick("original-file", self.write("DONE.BIN", self.expected_result()))
            text, made, _ = self.page_make("linux", self.ips_path, answers)
            self.assertIsNone(made)
            self.assertEqual(self.shown_text("make-problem"),
                             self.explained("maker", "original_unchanged"))
        finally:
            self.empty_pickers()

    def test_guarded_patch_applies_only_to_its_original(self):
        # Apart from the targets, which are written to TOOL.BIN.
        original_path = self.write("ORIGINAL.BIN", self.target)
        other = bytearray(self.target)
        other[100] ^= 1
        cases = [("the original", self.target, None, "File patched sucessfully!\n"),
                 ("already patched", self.expected_result(), "already_patched",
                  "\nThis file is already patched.\n"),
                 ("another file", bytes(other), "wrong_file",
                  "\nError: This is not the file this patch was made for.\n")]
        # The page's Patcher finds the guard behind either stub; the Linux
        # one's console is compared with the native Patcher's.
        for stub in MAKERS:
            patch = native_make(stub, self.ips_path, ["TOOL.BIN", "v2", "PATCH"], original_path)[2]
            patch_path = self.write("GUARDED", patch)
            for what, target, failure, ending in cases:
                with self.subTest(stub=stub, target=what):
                    text, result, _ = self.page_apply(patch_path, self.write("TOOL.BIN", target))
                    self.assertTrue(text.endswith(ending), text)
                    if stub == "linux":
                        console, native_result = native_apply(patch, "TOOL.BIN", target)
                        self.assertEqual(text, shown(console, "cp437"))
                    if failure is None:
                        self.assertEqual(result, self.expected_result())
                        self.assertIsNone(self.shown_text("apply-problem"))
                    else:
                        # Nothing to download: the file stays as it is.
                        self.assertIsNone(result)
                        self.assertEqual(self.shown_text("apply-problem"),
                                         self.explained("patcher", failure))

    def test_refusals_show_the_makers_texts_and_offer_nothing(self):
        lower = self.write("lower.ips", b"patch" + plain(0, b"x") + b"EOF")
        tail = self.write("tail.ips", ips(plain(0, b"x")) + b"\0\0\1")
        short = self.write("short.ips", b"PATCHEO")
        cases = [(lower, ["T", "I", "O"], "ips_invalid"), (tail, ["T", "I", "O"], "ips_invalid"),
                 (short, ["T", "I", "O"], "ips_invalid"),
                 (self.ips_path, ["ABCDEFGH.IJKL", "I", "O"], "name_invalid"),
                 (self.ips_path, ["T", "I", ""], "cannot_open"),
                 (self.ips_path, ["T", "I", "fix.ips"], "cannot_open"),
                 (self.ips_path, ["T", "I", ".."], "cannot_open")]
        for ips_path, answers, failure in cases:
            with self.subTest(ips=os.path.basename(ips_path), answers=answers):
                console, status, _ = native_make("linux", ips_path, answers)
                self.assertEqual(status, 1)
                text, made, _ = self.page_make("linux", ips_path, answers)
                self.assertEqual(text, shown(console))
                self.assertIsNone(made)
                # Beside the console its sentence, and the console in sight.
                sentence = self.shown_text("make-problem")
                self.assertIsNotNone(sentence)
                self.assertEqual(sentence, self.explained("maker", failure))
                self.assertEqual(self.shown_text("make-console"), text)

    def test_apply_gives_what_the_native_patcher_gives(self):
        _, _, patch = native_make("linux", self.ips_path, ["TOOL.BIN", "v2", "PATCH"])
        patch_path = self.write("linux-patch", patch)
        target_path = self.write("TOOL.BIN", self.target)
        console, native_result = native_apply(patch, "TOOL.BIN", self.target)
        self.assertEqual(native_result, self.expected_result())
        text, result, name = self.page_apply(patch_path, target_path)
        self.assertEqual(text, shown(console, "cp437"))
        self.assertTrue(text.endswith("Patching...OK\nFile patched sucessfully!\n"), text)
        self.assertEqual(name, "TOOL.BIN")
        self.assertEqual(result, native_result)
        # A patch executable carries its own test of the target: no word of
        # one missing.
        self.assertIsNone(self.shown_text("apply-unguarded"))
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
                self.assertEqual(text, shown(console, "cp437"))
                self.assertTrue(text.endswith(INVALID_PATCH), text)
                self.assertIsNone(result)
                sentence = self.shown_text("apply-problem")
                self.assertIsNotNone(sentence)
                self.assertEqual(sentence, self.explained("patcher", "invalid_patch"))
                self.assertIsNone(self.shown_text("apply-summary"))

    def test_plain_ips_file_is_applied_with_the_crcs_of_the_file(self):
        target_path = self.write("TOOL.BIN", self.target)
        expected = self.expected_result()
        text, result, name = self.page_apply(self.ips_path, target_path)
        self.assertEqual(result, expected)
        self.assertEqual(name, "TOOL.BIN")
        self.assertEqual(text, 'Marrowin v0.99\n' + " " * 76 + '\n\nSearching for "TOOL.BIN"\n\n'
                         'Patching...OK\nFile patched sucessfully!\n')
        self.assertIsNone(self.shown_text("apply-problem"))
        unguarded = self.shown_text("apply-unguarded")
        self.assertIsNotNone(unguarded)
        self.assertIn(f"Before: {zlib.crc32(self.target):08X}, after: {zlib.crc32(expected):08X}.",
                      unguarded)
        self.assertRegex(self.shown_text("apply-summary"),
                         rf"after; {len(self.records)} records applied\.$")
        # A damaged one gets the Patcher's text and its sentence, and nothing
        # to download.
        stream = ips(*self.records)
        damaged = {"no end marker": stream[:-3], "cut inside a record": stream[:-20],
                   "the header alone": b"PATCH"}
        for what, data in damaged.items():
            with self.subTest(damage=what):
                text, result, _ = self.page_apply(self.write("damaged.ips", data), target_path)
                self.assertTrue(text.endswith(INVALID_PATCH), text)
                self.assertIsNone(result)
                self.assertEqual(self.shown_text("apply-problem"),
                                 self.explained("patcher", "invalid_patch"))
                self.assertIn("IPS file", self.shown_text("apply-problem"))
                self.assertIsNone(self.shown_text("apply-unguarded"))
                self.assertIsNone(self.shown_text("apply-summary"))
        self.assertEqual(read(target_path), self.target)

    def test_patchers_texts_are_shown_in_code_page_437(self):
        # Trailers written by hand: every byte from 0x80 in the information
        # line, which DOS prints as they are and the page decodes.
        stream = ips(*self.records)
        stub = native_make("linux", self.ips_path, ["TOOL.BIN", "v2", "PATCH"])[2]
        stub = stub[:-104 - len(stream)]
        target_path = self.write("TOOL.BIN", self.target)
        for first in (0x80, 0x80 + 77):
            line = bytes(range(first, min(first + 77, 0x100)))
            with self.subTest(first=hex(first)):
                info = line + b"\0" + b" " * (76 - len(line)) + b"\r\n$"
                info = info[:77] + b"\r\n$" if len(info) > 80 else info
                name = b"TOOL.BIN\0$" + bytes(6)
                size = len(stream)
                patch = stub + stream + name + info + struct.pack("<II", size ^ 0xFFFFFFFF, size)
                # The Linux Patcher shows the fields converted to UTF-8.
                console, _ = native_apply(patch, "TOOL.BIN", self.target)
                text, result, _ = self.page_apply(self.write("PATCH", patch), target_path)
                self.assertEqual(text, shown(console))
                self.assertIn(line.decode("cp437"), text)
                self.assertEqual(result, self.expected_result())

    def test_made_patch_is_previewed_as_dos_and_windows_show_it(self):
        cases = [["TOOL.BIN", "Fixes the intro", "NEWTOOL.EXE"],
                 ["TOOL.BIN", "Traducción al español, " + "é" * 60, "ES.EXE"]]
        for stub in MAKERS:
            for answers in cases:
                with self.subTest(stub=stub, answers=answers):
                    _, made, _ = self.page_make(stub, self.ips_path, answers)
                    self.assertIsNotNone(made)
                    # What the Patcher prints from the trailer: the line up to
                    # its '$', then the name it searches for up to its NUL.
                    trailer = made[-104:]
                    info = trailer[16:96].split(b"$")[0]
                    name = trailer[:16].split(b"\0")[0]
                    expected = ("Marrowin v0.99\n" + shown(info, "cp437") + '\nSearching for "' +
                                shown(name, "cp437") + '"')
                    self.assertEqual(self.shown_text("make-preview"), expected)
        # A failed make has nothing to preview.
        self.page_make("linux", self.ips_path, ["ABCDEFGH.IJKL", "I", "O"])
        self.assertIsNone(self.shown_text("make-preview"))

    def test_dropped_file_is_the_picked_one_and_its_size_is_shown(self):
        for element_id in FIELDS:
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

    def test_every_failure_has_its_sentence(self):
        for program, header in (("maker", "maker/maker.h"), ("patcher", "patcher/patcher.h")):
            names = failure_names(header)
            with self.subTest(program=program):
                # The page reads each value as the program's own enum names it.
                self.assertEqual(names[0], "none")
                self.assertEqual(self.page.script("return korvanelFailureNames[arguments[0]];",
                                                  program), names)
                self.assertIsNone(self.explained(program, "none"))
                self.assertIsNone(self.page.script("return korvanelExplain(arguments[0], 99);",
                                                   program))
            for name in names[1:]:
                with self.subTest(program=program, failure=name):
                    sentence = self.explained(program, name)
                    self.assertIsNotNone(sentence)
                    self.assertTrue(sentence.endswith("."), sentence)
        self.assertIn("at most 12 characters", self.explained("maker", "name_invalid"))

    def test_missing_file_is_shown_beside_its_picker(self):
        patch_path = self.write("PATCH", native_make("linux", self.ips_path,
                                                     ["TOOL.BIN", "v2", "PATCH"])[2])
        cases = [("make", "ips-file", []),
                 ("apply", "patch-file", [("target-file", self.write("TOOL.BIN", self.target))]),
                 ("apply", "target-file", [("patch-file", patch_path)])]
        for button, missing, picked in cases:
            with self.subTest(missing=missing):
                self.page.open(self.url)
                for element_id, path in picked:
                    self.page.pick(element_id, path)
                self.page.click(button)
                problem = self.shown_text(missing + "-problem")
                self.assertIsNotNone(problem)
                self.assertTrue(problem.startswith("Choose "), problem)
                self.assertEqual(self.page.script(
                    "return document.getElementById(arguments[0]).getAttribute('aria-invalid');",
                    missing), "true")
                self.assertEqual(self.page.script("return document.activeElement.id;"), missing)
                self.assertIsNone(self.shown_text(button + "-console"))
                # Picking the file takes the message away.
                self.page.pick(missing, self.ips_path if missing == "ips-file" else patch_path)
                self.assertIsNone(self.shown_text(missing + "-problem"))

    def test_consoles_are_out_of_sight_until_a_run_prints(self):
        self.page.open(self.url)
        for panel in ("make", "apply"):
            with self.subTest(panel=panel):
                self.assertIsNone(self.shown_text(panel + "-console"))
                self.assertIsNone(self.shown_text(panel + "-console-label"))
        text, _, _ = self.page_make("linux", self.ips_path, ["TOOL.BIN", "v2", "NEW"])
        self.assertEqual(self.shown_text("make-console"), text)
        self.assertIsNotNone(self.shown_text("make-console-label"))
        self.assertIsNone(self.shown_text("apply-console"))

    def test_information_line_is_shown_whole(self):
        self.page.open(self.url)
        for width in (1280, 400):
            with self.subTest(width=width):
                self.page.script("document.body.style.width = arguments[0] + 'px';", width)
                # The widest characters, 77 of them: all that the line keeps.
                self.page.type_into("info-text", "W" * 77)
                box = self.page.script("""
                    const box = document.getElementById("info-text");
                    return [box.scrollWidth, box.clientWidth, box.scrollHeight, box.clientHeight];
                    """)
                self.assertLessEqual(box[0], box[1], "the line runs past its box")
                self.assertLessEqual(box[2], box[3], "the line's last row is out of sight")
        self.page.script("document.body.style.width = '';")
        # A line break cannot enter the line, as in a text field.
        self.page.script("""const box = document.getElementById("info-text");
                            box.value = "one\\ntwo";
                            box.dispatchEvent(new Event("input"));""")
        self.assertEqual(self.page.script("return document.getElementById('info-text').value;"),
                         "onetwo")

    def test_fields_and_their_hints_stay_inside_their_panel(self):
        self.page.open(self.url)
        self.page.type_into("target-name", "TO$L.EXE")
        try:
            for width in (1280, 420, 390):
                with self.subTest(width=width):
                    self.page.resize(width, 1000)
                    outside = self.page.script("""
                        const out = [];
                        for (const element of document.querySelectorAll(
                                 "main input, main textarea, main select, main .hint, main .warning")) {
                          const panel = element.closest(".drop, section").getBoundingClientRect();
                          const box = element.getBoundingClientRect();
                          if (box.width > 0 && (box.left < panel.left || box.right > panel.right))
                            out.push(element.id || element.className);
                        }
                        return out;""")
                    self.assertEqual(outside, [])
        finally:
            self.page.resize(1280, 1000)

    def test_target_names_the_patch_will_not_find_or_show_whole_are_warned_of(self):
        cases = [("", "find no file"), ("TO$L.EXE", "\u201cTO\u201d"), ("$TOOL", "no name"),
                 ("TOOL.EXE", None)]
        for name, warning in cases:
            with self.subTest(name=name):
                self.page.open(self.url)
                self.page.click("target-name")
                self.page.type_into("target-name", name)
                self.page.click("info-text")
                shown_before = self.shown_text("target-name-warning")
                _, made, _ = self.page_make("linux", self.ips_path, [name, "v2", "NEW"])
                # The maker accepts every one of them.
                self.assertIsNotNone(made)
                if warning is None:
                    self.assertIsNone(shown_before)
                    self.assertIsNone(self.shown_text("target-name-warning"))
                else:
                    self.assertIn(warning, shown_before)
                    self.assertIn(warning, self.shown_text("target-name-warning"))

    def test_output_names_that_spell_the_target_are_refused(self):
        spellings = [("TOOL.EXE", output) for output in
                     ("TOOL.EXE", "TOOL.EXE.", "TOOL.EXE ", "tool.exe", "TOOL.EXEX", ".\\TOOL.EXE",
                      "./TOOL.EXE")] + [("TOOLTOOL.EXE", "TOOLTOOLX.EXE")]
        for target, output in spellings:
            with self.subTest(target=target, output=output):
                text, made, _ = self.page_make("dos-windows", self.ips_path,
                                               [target, "v2", output])
                self.assertTrue(text.endswith(f'Can\'t open "{output}".\n\n'), text)
                self.assertIsNone(made)
                self.assertEqual(self.shown_text("make-problem"),
                                 self.explained("maker", "cannot_open"))

    def signed_patch(self):
        """A DOS and Windows patch executable signed by osslsigncode with a
        self-signed certificate: padded to 8 and a certificate table behind
        its trailer."""
        unsigned = native_make("dos-windows", self.ips_path, ["TOOL.BIN", "v2", "PATCH.EXE"])[2]
        self.assertIsNotNone(unsigned)
        folder = fresh_dir("signing")
        key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
        unsigned_path = os.path.join(folder, "PATCH.EXE")
        signed_path = os.path.join(folder, "SIGNED.EXE")
        with open(unsigned_path, "wb") as f:
            f.write(unsigned)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=korvanel-test", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
        subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-in", unsigned_path,
                        "-out", signed_path], check=True, capture_output=True)
        signed = read(signed_path)
        self.assertGreater(len(signed), len(unsigned) + 104)  # the trailer is not its end
        return signed

    def test_file_dropped_on_a_panel_goes_to_its_field_by_content(self):
        patch = native_make("linux", self.ips_path, ["TOOL.BIN", "v2", "PATCH"])[2]
        stream = ips(*self.records)
        no_stream = patch[:-len(stream) - 104] + b"XXXXX" + stream[5:] + patch[-104:]
        bad_check = patch[:-8] + struct.pack("<II", 0, len(stream))
        files = {"fix.ips": (ips(*self.records), "ips-file"),
                 "NEWTOOL.EXE": (patch, "patch-file"),
                 "SIGNED.EXE": (self.signed_patch(), "patch-file"),
                 "TOOL.BIN": (self.target, "target-file"),
                 "lower.ips": (b"patch" + ips()[5:], "target-file"),
                 "no-stream.exe": (no_stream, "target-file"),
                 "bad-check.exe": (bad_check, "target-file"),
                 "tiny": (b"PAT", "target-file")}
        drop = """
            const [where, files, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
            const ids = ["ips-file", "original-file", "patch-file", "target-file"];
            const dropped = new DataTransfer();
            for (const [name, encoded] of files) {
              const text = atob(encoded);
              const bytes = new Uint8Array(text.length);
              for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
              dropped.items.add(new File([bytes], name));
            }
            document.querySelector(where).dispatchEvent(
                new DragEvent("drop", {dataTransfer: dropped, bubbles: true, cancelable: true}));
            // The content is read asynchronously: wait until every file is placed.
            const placed = () => ids.map((id) => {
              const input = document.getElementById(id);
              return input.files.length ? input.files[0].name : null;
            });
            const started = Date.now();
            (function wait() {
              const names = placed();
              const last = files[files.length - 1][0];
              if (names.includes(last) || Date.now() - started > 5000) return done(names);
              setTimeout(wait, 20);
            })();"""
        fields = FIELDS
        for where in ("#make-heading", "#apply-heading", "#make-form label[for=stub]",
                      "#apply-form .actions"):
            for name, (data, field) in files.items():
                # Each panel keeps what is dropped on it, but for a patch
                # executable: on the Apply panel an IPS file is a patch it
                # applies, on the Make panel a file to patch is the original.
                if where.startswith("#apply") and field == "ips-file":
                    field = "patch-file"
                if where.startswith("#make") and field == "target-file":
                    field = "original-file"
                with self.subTest(where=where, file=name):
                    self.empty_pickers()
                    names = self.page.async_script(
                        drop, where, [[name, base64.b64encode(data).decode()]])
                    self.assertEqual(names, [name if f == field else None for f in fields])
                    self.assertTrue(self.shown_text(field + "-size").startswith(name + ": "))
        # All three at once, each to its own field.
        self.empty_pickers()
        together = ["TOOL.BIN", "fix.ips", "NEWTOOL.EXE"]
        names = self.page.async_script(drop, "#make-heading", [
            [name, base64.b64encode(files[name][0]).decode()] for name in together])
        self.assertEqual(names, ["fix.ips", "TOOL.BIN", "NEWTOOL.EXE", None])

    # Drops of files the page holds as File objects of the disk: each picked
    # into a picker first, then taken out of it.
    DROP_PICKED = """
        const [where, ids, done] = [arguments[0], arguments[1], arguments[arguments.length - 1]];
        const dropped = new DataTransfer();
        for (const id of ids) dropped.items.add(document.getElementById(id).files[0]);
        for (const id of ids) document.getElementById(id).value = "";
        document.querySelector(where).dispatchEvent(
            new DragEvent("drop", {dataTransfer: dropped, bubbles: true, cancelable: true}));
        done(null);"""

    def field_names(self):
        return self.page.script("""return arguments[0].map((id) => {
                                     const input = document.getElementById(id);
                                     return input.files.length ? input.files[0].name : null;
                                   });""", FIELDS)

    def wait_for_names(self, names, seconds):
        """Waits until the three fields hold `names`, or `seconds` have gone:
        the names they hold then."""
        deadline = time.monotonic() + seconds
        while self.field_names() != names and time.monotonic() < deadline:
            time.sleep(0.05)
        return self.field_names()

    def test_file_dropped_on_a_pickers_zone_goes_to_that_picker_only(self):
        patch = native_make("linux", self.ips_path, ["TOOL.BIN", "v2", "PATCH"])[2]
        # Each file is one that the panel's drop by content would put elsewhere.
        cases = [("ips-file", "NEWTOOL.EXE", patch), ("original-file", "fix.ips", ips()),
                 ("patch-file", "TOOL.BIN", self.target),
                 ("target-file", "fix.ips", ips(*self.records))]
        for zone, name, data in cases:
            with self.subTest(zone=zone):
                self.empty_pickers()
                self.page.script("""
                    const [zone, name, encoded] = arguments;
                    const text = atob(encoded);
                    const bytes = new Uint8Array(text.length);
                    for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
                    const dropped = new DataTransfer();
                    dropped.items.add(new File([bytes], name));
                    document.getElementById(zone).closest(".drop").dispatchEvent(
                        new DragEvent("drop", {dataTransfer: dropped, bubbles: true,
                                               cancelable: true}));""",
                    zone, name, base64.b64encode(data).decode())
                only = [name if f == zone else None for f in FIELDS]
                # Long enough for a sort by content to have placed it too.
                time.sleep(1.5)
                self.assertEqual(self.field_names(), only)

    def test_later_drop_wins_over_an_earlier_one_still_being_sorted(self):
        big = sparse(os.path.join(self.files, "BIG.BIN"), 1 << 30, at_end=b"end")
        small = self.write("SMALL.BIN", b"small")
        self.page.open(self.url)
        # How long the content check of the big file takes, alone.
        self.page.pick("target-file", big)
        started = time.monotonic()
        self.page.async_script(self.DROP_PICKED, "#apply-heading", ["target-file"])
        self.assertEqual(self.wait_for_names([None, None, None, "BIG.BIN"], 60), [None, None, None, "BIG.BIN"])
        sorting = time.monotonic() - started
        # The big file dropped, then the small one 0.3 s later.
        self.empty_pickers()
        self.page.pick("target-file", big)
        self.page.pick("patch-file", small)
        self.page.async_script(self.DROP_PICKED, "#apply-heading", ["target-file"])
        time.sleep(0.3)
        self.page.async_script(self.DROP_PICKED, "#apply-heading", ["patch-file"])
        time.sleep(2 * sorting + 1)
        self.assertEqual(self.field_names(), [None, None, None, "SMALL.BIN"])

    def test_unreadable_file_in_a_drop_leaves_the_others_placed(self):
        gone = self.write("GONE.BIN", b"soon gone")
        self.empty_pickers()
        self.page.pick("target-file", gone)
        self.page.pick("patch-file", self.ips_path)
        os.remove(gone)
        self.page.async_script(self.DROP_PICKED, "#apply-heading", ["target-file", "patch-file"])
        self.assertEqual(self.wait_for_names([None, None, "fix.ips", None], 10), [None, None, "fix.ips", None])
        problem = self.shown_text("apply-problem")
        self.assertIsNotNone(problem)
        self.assertIn("GONE.BIN", problem)

    def test_file_too_large_for_the_module_is_said_so(self):
        patch_path = self.write("PATCH", native_make("linux", self.ips_path,
                                                     ["TOOL.BIN", "v2", "PATCH"])[2])
        # 4 GiB and one byte: more than the module's 32-bit memory holds.
        huge = sparse(os.path.join(self.files, "HUGE.BIN"), (1 << 32) + 1)
        self.page.open(self.url)
        # Dropped, the content check cannot load it: a file to patch.
        for where, field in (("#apply-heading", "target-file"), ("#make-heading", "original-file")):
            with self.subTest(dropped_on=where):
                self.empty_pickers()
                self.page.pick("target-file", huge)
                self.page.async_script(self.DROP_PICKED, where, ["target-file"])
                expected = ["HUGE.BIN" if f == field else None for f in FIELDS]
                self.assertEqual(self.wait_for_names(expected, 30), expected)
        for patch in (patch_path, self.ips_path):
            with self.subTest(patch=os.path.basename(patch)):
                text, result, _ = self.page_apply(patch, huge)
                self.assertIsNone(result)
                problem = self.shown_text("apply-problem")
                self.assertIsNotNone(problem)
                self.assertIn("too large for a browser", problem)
                self.assertNotIn("memory", problem)

    def test_target_of_more_than_2_gib_is_patched(self):
        # More than one view of a Blob holds: the download is made of several.
        # An IPS record reaches only the first 16 MiB; the rest is copied.
        size = (2 << 30) + 100
        records = [plain(1, b"first"), run_record(0xFFFFF0, 4, 0x77)]
        patch = native_make("linux", self.write("big.ips", ips(*records)),
                            ["TOOL.BIN", "v2", "PATCH"])[2]
        target = sparse(os.path.join(self.files, "TOOL.BIN"), size, b"abcdefgh", b"xyzXYZ")
        self.page.pick("patch-file", self.write("PATCH", patch))
        self.page.pick("target-file", target)
        self.page.click("apply")
        deadline = time.monotonic() + 240
        while self.shown_text("apply-console") is None and self.shown_text("apply-problem") is None:
            self.assertLess(time.monotonic(), deadline, "the run did not end")
            time.sleep(0.2)
        self.assertIsNone(self.shown_text("apply-problem"))
        # The download's length and the bytes around each record and at the
        # end, read from it.
        pieces = self.page.async_script("""
            const [places, done] = [arguments[0], arguments[arguments.length - 1]];
            fetch(document.getElementById("apply-download").href).then((r) => r.blob())
              .then(async (blob) => {
                const out = [blob.size];
                for (const [at, count] of places) {
                  out.push(Array.from(new Uint8Array(
                      await blob.slice(at, at + count).arrayBuffer())));
                }
                done(out);
              }, (error) => done(["failed: " + error]));""",
            [[0, 8], [0xFFFFEE, 8], [size - 6, 6]])
        self.assertEqual(pieces[0], size)
        self.assertEqual(bytes(pieces[1]), b"afirstgh")
        self.assertEqual(bytes(pieces[2]), bytes(2) + b"\x77" * 4 + bytes(2))
        self.assertEqual(bytes(pieces[3]), b"xyzXYZ")

    def test_file_changed_or_removed_after_it_was_picked_is_to_be_chosen_again(self):
        patch_path = self.write("PATCH", native_make("linux", self.ips_path,
                                                     ["TOOL.BIN", "v2", "PATCH"])[2])
        def grow(path):
            with open(path, "ab") as f:
                f.write(b"more")

        changes = {"grown": grow,
                   "cut": lambda path: os.truncate(path, 10),
                   "removed": os.remove}
        for what, change in changes.items():
            with self.subTest(change=what):
                target_path = self.write("TOOL.BIN", self.target)
                self.page.pick("patch-file", patch_path)
                self.page.pick("target-file", target_path)
                time.sleep(0.05)
                change(target_path)
                self.page.click("apply")
                _, result, _ = self.finish("apply")
                self.assertIsNone(result)
                self.assertEqual(self.shown_text("apply-problem"),
                                 "TOOL.BIN changed or was removed after it was chosen: "
                                 "choose it again.")

    def test_apply_panel_is_in_sight_at_phone_width(self):
        try:
            self.page.resize(390, 844)
            self.page.open(self.url)
            where = self.page.script("""
                const box = (selector) => document.querySelector(selector).getBoundingClientRect();
                return [box("#apply-heading").bottom, box("#apply").top, box("#make-form").top,
                        innerHeight];""")
            apply_heading, apply_button, make_form, height = where
            self.assertLess(apply_heading, height)
            self.assertLess(apply_button, make_form)
            # Nothing wider than the window, which would scroll sideways.
            page = self.page.script("const page = document.documentElement;"
                                    "return [page.scrollWidth, page.clientWidth];")
            self.assertLessEqual(page[0], page[1])
            self.assertEqual(self.axe_violations(), [])
        finally:
            self.page.resize(1280, 1000)

    def test_apply_says_what_happened_to_the_file(self):
        _, _, patch = native_make("linux", self.ips_path, ["TOOL.BIN", "v2", "PATCH"])
        # A run of length 0 writes nothing, and is not counted.
        short_path = self.write("short.ips", ips(plain(3, b"xy"), run_record(10, 0, 0x41)))
        _, _, short_patch = native_make("linux", short_path, ["TOOL.BIN", "v2", "PATCH"])
        cases = [(patch, len(self.records), "records"), (short_patch, 1, "record")]
        for patch_bytes, applied, noun in cases:
            with self.subTest(applied=applied):
                _, result, _ = self.page_apply(self.write("PATCH", patch_bytes),
                                               self.write("TOOL.BIN", self.target))
                summary = self.shown_text("apply-summary")
                self.assertIsNotNone(summary)
                self.assertTrue(summary.startswith("TOOL.BIN: "), summary)
                before, after = (f"{len(data):,} bytes" for data in (self.target, result))
                self.assertRegex(summary, re.escape(before) + r"[^,;]* before, " +
                                 re.escape(after) + rf"[^,;]* after; {applied} {noun} applied\.$")
        # A failed run says nothing of the kind.
        damaged = patch[:-8] + bytes(8)
        self.page_apply(self.write("DAMAGED", damaged), self.write("TOOL.BIN", self.target))
        self.assertIsNone(self.shown_text("apply-summary"))

    def test_page_makes_no_request_and_starts_no_worker_but_its_own(self):
        probe = self.url.rsplit("/", 1)[0] + "/probe"
        for where in (self.url, "file://" + os.path.join(PAGE_DIR, "index.html")):
            with self.subTest(page=where):
                self.page.open(where)
                # A worker from anything but a Blob URL: the server would see
                # its script requested.
                fetched = self.page.async_script("""
                    const [probe, done] = [arguments[0], arguments[arguments.length - 1]];
                    try { new Worker(probe + ".js"); } catch (error) {}
                    fetch(probe).then(() => done("answered"), () => done("refused"));""",
                    probe)
                self.assertEqual(fetched, "refused")
                # And the page still works there.
                _, made, _ = self.page_make("linux", self.ips_path, ["TOOL.BIN", "v2", "NEW"])
                self.assertIsNotNone(made)
        self.assertFalse([p for p in self.server.requested if p.startswith("/probe")],
                         self.server.requested)

    def test_page_has_no_accessibility_violations(self):
        _, _, patch = native_make("linux", self.ips_path, ["TOOL.BIN", "v2", "PATCH"])
        patch_path = self.write("PATCH", patch)
        target_path = self.write("TOOL.BIN", self.target)
        states = {"as it opens": lambda: None,
                  "after a refusal": lambda: self.page_make("linux", self.ips_path,
                                                            ["ABCDEFGH.IJKL", "", "O"]),
                  "after a missing file": lambda: self.page.click("apply"),
                  "after an apply": lambda: self.page_apply(patch_path, target_path)}
        try:
            for scheme in ("light", "dark"):
                self.page.color_scheme(scheme)
                for state, reach in states.items():
                    with self.subTest(scheme=scheme, state=state):
                        self.page.open(self.url)
                        self.assertEqual(self.page.script(
                            "return matchMedia('(prefers-color-scheme: dark)').matches;"),
                            scheme == "dark")
                        reach()
                        self.assertEqual(self.axe_violations(), [])
        finally:
            self.page.color_scheme("light")

    def test_zz_page_opened_from_a_file_works_too(self):
        # Last, since it leaves the page at its file URL; first the screenshot
        # of the served page after a run of each kind.
        answers = ["TOOL.BIN", "Fixes the intro", "NEWTOOL.EXE"]
        self.page_make("dos-windows", self.ips_path, answers)
        _, _, patch = native_make("linux", self.ips_path, ["TOOL.BIN", "v2", "PATCH"])
        self.page_apply(self.write("PATCH", patch), self.write("TOOL.BIN", self.target))
        # The whole page, its window as tall as the page for the picture.
        height = self.page.script("return document.documentElement.scrollHeight;")
        self.page.resize(1280, height + 120)
        self.page.screenshot(os.path.join(WORK, "web-page.png"))
        self.page.resize(1280, 1000)

        self.page.open("file://" + os.path.join(PAGE_DIR, "index.html"))
        _, _, written = native_make("dos-windows", self.ips_path, answers)
        _, made, _ = self.page_make("dos-windows", self.ips_path, answers)
        self.assertEqual(made, written)
        _, result, _ = self.page_apply(self.write("PATCH", patch), self.write("TOOL.BIN", self.target))
        self.assertEqual(result, self.expected_result())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
