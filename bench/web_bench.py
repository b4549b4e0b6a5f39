#!/usr/bin/python3
"""Benchmark of the web page's Patcher against the native one.

    bench/web_bench.py BUILD_DIR [--runs N] [--seed S]

BUILD_DIR is a build with the web page (BUILD_DIR/web) and
BUILD_DIR/korvanel-native, a plain or a Release one. The dense case of
bench.py (the same records from the same seed: 330,000 small records over a
16 MiB target) is made into a Linux patch executable by the real maker, then
applied N times by the native Patcher (on a fresh copy of the target, the
copy not timed; timed as bench/run.sh times it, under the spawn helper, which
this script builds into BUILD_DIR/bench/) and N times by the page in
headless Chromium, served from 127.0.0.1: from the click on "Apply" to the
end of the run, which includes handing the run to its worker, reading both
files into the module's memory, the run and the copy of the result into a
Blob. The page's result is checked once against an independent application
of the records, by its SHA-256.

Memory: the page keeps the files in the module's memory only, so its size
is printed against the patch executable and the target. Needs Debian's
chromium, chromium-driver and python3-selenium; run with /usr/bin/python3.
"""

import argparse
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "web"))

import bench  # noqa: E402  the dense case and the independent applier
import page_host  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

# One apply on the page, timed inside the page: resolves with the
# milliseconds from the click to data-done, the module's memory size and the
# SHA-256 of the download (or null when the run offered none).
APPLY_ON_PAGE = """
const done = arguments[arguments.length - 1];
const console = document.getElementById("apply-console");
const started = performance.now();
const watch = new MutationObserver(async () => {
  if (console.getAttribute("data-done") !== "1") return;
  watch.disconnect();
  const milliseconds = performance.now() - started;
  const link = document.getElementById("apply-download");
  let digest = null;
  if (link && arguments[0]) {
    const bytes = await (await fetch(link.href)).arrayBuffer();
    digest = Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", bytes)),
                        (b) => b.toString(16).padStart(2, "0")).join("");
  }
  done([milliseconds, Number(console.getAttribute("data-memory-bytes")), digest,
        console.textContent]);
});
watch.observe(console, {attributes: true});
document.getElementById("apply").click();
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--seed", type=int, default=20261222)
    args = parser.parse_args()

    build = os.path.abspath(args.build_dir)
    data = os.path.join(build, "bench-web-data")
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data)

    # bench.py's dense case: its first draws from the same seed.
    rng = random.Random(args.seed)
    target = rng.randbytes(16 * bench.MIB)
    records = bench.scattered_records(rng, 16 * bench.MIB, 330000)
    stream = bench.ips(records)
    expected = hashlib.sha256(bench.apply_ips(target, stream)).hexdigest()

    ips_path = os.path.join(data, "patch.ips")
    pristine = os.path.join(data, "pristine.bin")
    with open(ips_path, "wb") as f:
        f.write(stream)
    with open(pristine, "wb") as f:
        f.write(target)
    answers = f"{bench.TARGET}\nbench patch\n{bench.PATCH_EXE}\n".encode()
    subprocess.run([os.path.join(build, "korvanel-native"), ips_path], cwd=data, input=answers,
                   check=True, capture_output=True)
    exe = os.path.join(data, bench.PATCH_EXE)
    target_path = os.path.join(data, bench.TARGET)

    # The native Patcher is timed under the spawn helper, as bench/run.sh times
    # it, so that the two benchmarks' native figures are the same measure.
    spawner = bench.Spawner.built_in(build)
    os.sync()  # the inputs just written, out before anything is timed
    native_ms = []
    out_path = os.path.join(data, "patcher.out")
    for _ in range(args.runs):
        shutil.copyfile(pristine, target_path)
        seconds, _, status = spawner.run([exe], cwd=data, stdout=out_path)
        native_ms.append(seconds * 1000)
        with open(out_path, "rb") as f:
            out = f.read()
        if status != 0 or bench.SUCCESS not in out:
            sys.exit(f"the native Patcher failed: {out!r}")
    with open(target_path, "rb") as f:
        if hashlib.sha256(f.read()).hexdigest() != expected:
            sys.exit("the native Patcher's result is wrong")

    server, url = page_host.serve(os.path.join(build, "web"))
    browser = page_host.start_browser(os.path.join(data, "browser-home"))
    try:
        browser.set_script_timeout(300)
        browser.get(url)
        browser.find_element(By.ID, "patch-file").send_keys(exe)
        browser.find_element(By.ID, "target-file").send_keys(pristine)
        page_ms, memory = [], 0
        for run in range(args.runs + 1):
            milliseconds, memory, digest, text = browser.execute_async_script(APPLY_ON_PAGE,
                                                                              run == 0)
            if run == 0:
                # The first run checks the result and warms the browser up.
                if digest != expected:
                    sys.exit(f"the page's result is wrong: {text!r}")
                continue
            page_ms.append(milliseconds)
    finally:
        browser.quit()
        page_host.stop(server)

    native = statistics.median(native_ms)
    page = statistics.median(page_ms)
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"korvanel web benchmark: medians of {args.runs} runs, seed {args.seed}; "
          f"load average at the end {load} on {os.cpu_count()} CPUs")
    print()
    print(f"dense case: {len(records)} records, 16 MiB target, patch executable "
          f"{os.path.getsize(exe)} bytes")
    print(f"  native Patcher          {native:9.1f} ms (process start included)")
    print(f"  page, headless Chromium {page:9.1f} ms (click to end of run)   "
          f"page/native {page / native:.2f}")
    print(f"  module memory {memory} bytes = patch executable + target "
          f"{os.path.getsize(exe) + len(target)} bytes + {memory - os.path.getsize(exe) - len(target)}")
    print()
    print("modules (embedded in build/web/korvanel.js):")
    modules = os.path.join(build, "web-modules")
    for name in sorted(os.listdir(modules)):
        print(f"  {name}: {os.path.getsize(os.path.join(modules, name))} bytes")
    print(f"  korvanel.js: {os.path.getsize(os.path.join(build, 'web', 'korvanel.js'))} bytes")


if __name__ == "__main__":
    main()
