#!/usr/bin/env python3
"""tools/skipped_tests.py against the report of a real ctest run.

    skipped_tests_test.py TOOLS_DIR WORK_DIR

A scratch project has a test of each kind: skipped by its exit status with a
"SKIP:" line and with a plain message, skipped by GoogleTest, passed with a
skipped case, passed, and failed. The list must name exactly the skips, each
with its reason, and under CI=true make the run fail.
"""
import os
import shutil
import subprocess
import sys

tools, work = sys.argv[1], sys.argv[2]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)

# Each test: name, shell command, properties.
tests = [
    ("Wine.Whole", "echo 'SKIP: wine cannot run (see prepare.log)' >&2; exit 77",
     "SKIP_RETURN_CODE 77"),
    ("Script.Plain", "echo 'checking'; echo 'dosbox is not installed'; exit 77",
     "SKIP_RETURN_CODE 77"),
    ("Gtest.Root", r"printf '[ RUN      ] A.B\n/x/y.cpp:34: Skipped\nchroot needs root\n\n"
                   r"[  SKIPPED ] A.B (0 ms)\n'",
     r'SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"'),
    ("Dosbox.Cases",
     "echo 'ok   one'; echo 'SKIP: read-only target: needs root'; echo 'ok   two'", ""),
    ("Plain.Passes", "echo fine", ""),
    ("Plain.Fails", "echo 'SKIP: not a skip, a failure'; exit 1", ""),
]
with open(os.path.join(work, "CMakeLists.txt"), "w") as cmake_file:
    cmake_file.write("cmake_minimum_required(VERSION 3.21)\n"
                     "project(skips NONE)\nenable_testing()\n")
    for name, command, properties in tests:
        cmake_file.write(f'add_test(NAME {name} COMMAND sh -c "{command}")\n')
        if properties:
            cmake_file.write(f"set_tests_properties({name} PROPERTIES {properties})\n")
build = os.path.join(work, "build")
subprocess.run(["cmake", "-S", work, "-B", build], check=True, stdout=subprocess.DEVNULL)
subprocess.run(["ctest", "--test-dir", build, "--output-junit", "report.xml"],
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

lister = os.path.join(tools, "skipped_tests.py")
report = os.path.join(build, "report.xml")
expected = """Skipped in build:
  Wine.Whole
      SKIP: wine cannot run (see prepare.log)
  Script.Plain
      dosbox is not installed
  Gtest.Root
      chroot needs root
  Dosbox.Cases (some cases)
      SKIP: read-only target: needs root
"""
failed = False


def check(what, environment, reports, want_output, want_status):
    global failed
    shown = subprocess.run([sys.executable, lister] + reports, env=environment,
                           capture_output=True, text=True)
    if shown.stdout != want_output or shown.returncode != want_status:
        print(f"FAIL {what}: status {shown.returncode} (expected {want_status}), output:\n"
              f"{shown.stdout}{shown.stderr}--- expected:\n{want_output}")
        failed = True


outside_ci = {key: value for key, value in os.environ.items() if key != "CI"}
check("outside CI", outside_ci, [report], expected, 0)
check("under CI", dict(outside_ci, CI="true"), [report],
      expected + "Under CI=true a skip is a failure.\n", 1)
# A build whose ctest run never got to write its report is passed over.
check("missing report", dict(outside_ci, CI="true"), [os.path.join(work, "none.xml")],
      "Nothing was skipped.\n", 0)
sys.exit(1 if failed else 0)
