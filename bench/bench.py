#!/usr/bin/env python3
"""Benchmark of korvanel's native Patcher and maker against cp and cat.

Called by bench/run.sh after the Release build:

    bench/bench.py BUILD_DIR [--runs N] [--seed S]

Every input is generated here from a fixed seed under BUILD_DIR/bench-data.
Each patch case is made into a real patch executable by the real maker, run
once and checked against an independent application of the IPS records, and
then timed N times on a fresh copy of its target (the copy is not timed),
alternating with `cp` of the same target file, alone and followed by an
fsync of the copy. The figures are medians.
"""

import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys

MIB = 1 << 20
MB = 1000000
# The sizes the growth table runs each program on: the Patcher's dense
# targets in MiB, the maker's IPS files in MB.
GROWTH_TARGET_MIB = (1, 4, 16)
GROWTH_IPS_MB = (1, 16, 64)
EOF_OFFSET = 0x454F46  # "EOF": an offset no record can have
TARGET = "TARGET.BIN"
PATCH_EXE = "PATCH.EXE"
SUCCESS = b"File patched sucessfully!"


def plain(offset, data):
    return struct.pack(">I", offset)[1:] + struct.pack(">H", len(data)) + data


def run_record(offset, length, fill):
    return struct.pack(">I", offset)[1:] + b"\0\0" + struct.pack(">HB", length, fill)


def ips(records):
    return b"PATCH" + b"".join(records) + b"EOF"


def scattered_records(rng, target_size, count):
    """`count` small records at sorted random offsets; one in five is a run."""
    offsets = sorted(rng.randrange(0, target_size - 64) for _ in range(count))
    records = []
    for offset in offsets:
        if offset == EOF_OFFSET:
            offset -= 1
        if rng.randrange(5) == 0:
            records.append(run_record(offset, rng.randint(1, 64), rng.randrange(256)))
        else:
            records.append(plain(offset, rng.randbytes(rng.randint(1, 48))))
    return records


def plain_records(rng, size):
    """Plain 65,535-byte records for an IPS file of about `size` bytes, one per
    64 KiB of a 16 MiB target (the offsets' reach), round again past its end."""
    count = (size - len(b"PATCHEOF")) // (5 + 65535)
    return [plain(i % 256 * 65536, rng.randbytes(65535)) for i in range(count)]


def sparse_records(rng, target_size):
    """256 records of 65,535 bytes, one at the start of each 64 KiB."""
    step = target_size // 256
    return [plain(i * step, rng.randbytes(65535)) for i in range(256)]


def apply_ips(target, stream):
    """An independent application of an IPS stream, to check the Patcher's result."""
    out = bytearray(target)
    at = 5
    while stream[at:at + 3] != b"EOF":
        offset = int.from_bytes(stream[at:at + 3], "big")
        size = int.from_bytes(stream[at + 3:at + 5], "big")
        at += 5
        if size == 0:
            length = int.from_bytes(stream[at:at + 2], "big")
            data = bytes([stream[at + 2]]) * length
            at += 3
        else:
            data = stream[at:at + size]
            at += size
        if offset > len(out):
            out.extend(bytes(offset - len(out)))
        out[offset:offset + len(data)] = data
    return bytes(out)


class Spawner:
    def __init__(self, path):
        self.path = path

    @classmethod
    def built_in(cls, build):
        """Builds bench/spawn.cpp into BUILD/bench/spawn and returns its Spawner.
        Static, so that the helper's own resident set (which Linux counts into
        the child's peak) stays a few hundred KiB."""
        path = os.path.join(build, "bench", "spawn")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["c++", "-std=c++20", "-O2", "-Wall", "-Wextra", "-Werror", "-static",
                        "-o", path, os.path.join(os.path.dirname(__file__), "spawn.cpp")],
                       check=True)
        return cls(path)

    def run(self, command, cwd=None, stdin=None, stdout=None, fsync=None):
        """Runs `command` under the spawn helper: (seconds, peak RSS KiB, exit status)."""
        args = [self.path]
        for flag, value in (("-d", cwd), ("-i", stdin), ("-o", stdout), ("-s", fsync)):
            if value is not None:
                args += [flag, value]
        args += ["--"] + command
        line = subprocess.run(args, check=True, capture_output=True, text=True).stdout.split()
        return float(line[0]), int(line[1]), int(line[2])


def make_patch(maker, spawner, case_dir, ips_path, original=None):
    answers = os.path.join(case_dir, "answers.txt")
    with open(answers, "w") as f:
        f.write(f"{TARGET}\nbench patch\n{PATCH_EXE}\n")
    out = os.path.join(case_dir, "maker.out")
    command = [maker, ips_path] + ([original] if original else [])
    _, _, status = spawner.run(command, cwd=case_dir, stdin=answers, stdout=out)
    exe = os.path.join(case_dir, PATCH_EXE)
    if status != 0 or not os.path.exists(exe):
        sys.exit(f"the maker failed for {ips_path}: {open(out, 'rb').read()!r}")
    return exe


def write_case(data, index, target, records):
    """Writes case `index`'s IPS file and pristine target into a directory of
    its own under `data`: (directory, IPS path, pristine path, stream)."""
    case_dir = os.path.join(data, f"case{index}")
    os.makedirs(case_dir)
    stream = ips(records)
    ips_path = os.path.join(case_dir, "patch.ips")
    pristine = os.path.join(case_dir, "pristine.bin")
    with open(ips_path, "wb") as f:
        f.write(stream)
    with open(pristine, "wb") as f:
        f.write(target)
    return case_dir, ips_path, pristine, stream


def median_ms(values):
    return statistics.median(values) * 1000.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--check-gib", type=int, default=0,
                        help="also time the guard's check of an original of this many GiB")
    args = parser.parse_args()

    build = os.path.abspath(args.build_dir)
    maker = os.path.join(build, "korvanel-native")
    spawner = Spawner.built_in(build)
    data = os.path.join(build, "bench-data")
    shutil.rmtree(data, ignore_errors=True)
    os.makedirs(data)
    rng = random.Random(args.seed)

    big_target = rng.randbytes(16 * MIB)
    dense_count = 330000
    dense_records = scattered_records(rng, 16 * MIB, dense_count)
    cases = [
        ("dense", big_target, dense_records),
        # The same patch made with its original named: the Patcher reads the
        # target once against the guard before it writes.
        ("dense guarded", big_target, dense_records),
        ("sparse", big_target, sparse_records(rng, 16 * MIB)),
        ("small", big_target, scattered_records(rng, 16 * MIB, 100)),
    ]
    # The dense patch's density over smaller targets, for the growth table.
    for mib in GROWTH_TARGET_MIB:
        if mib != 16:
            cases.append((f"dense {mib} MiB", big_target[:mib * MIB],
                          scattered_records(rng, mib * MIB, dense_count * mib // 16)))
    # The dense patch's density over 16 MiB on a target of 8: the Patcher
    # first lengthens it to the records' furthest end.
    cases.append(("growing", big_target[:8 * MIB], scattered_records(rng, 16 * MIB, dense_count)))

    prepared = []
    for index, (name, target, records) in enumerate(cases):
        case_dir, ips_path, pristine, stream = write_case(data, index, target, records)
        exe = make_patch(maker, spawner, case_dir, ips_path,
                         pristine if name.endswith("guarded") else None)
        # One checked run before the timed ones.
        shutil.copyfile(pristine, os.path.join(case_dir, TARGET))
        out = os.path.join(case_dir, "patcher.out")
        spawner.run([exe], cwd=case_dir, stdout=out)
        text = open(out, "rb").read()
        result = open(os.path.join(case_dir, TARGET), "rb").read()
        if SUCCESS not in text or result != apply_ips(target, stream):
            sys.exit(f"case {name}: the patch executable did not patch correctly: {text!r}")
        prepared.append((name, len(records), len(target), len(stream), case_dir, exe, pristine))

    # The maker's inputs: IPS files of plain 65,535-byte records, one per
    # size of the growth table, each in a directory of its own.
    maker_inputs = []
    for megabytes in GROWTH_IPS_MB:
        maker_dir = os.path.join(data, f"maker-{megabytes}MB")
        os.makedirs(maker_dir)
        maker_ips = os.path.join(maker_dir, "big.ips")
        with open(maker_ips, "wb") as f:
            f.write(ips(plain_records(rng, megabytes * MB)))
        maker_answers = os.path.join(maker_dir, "answers.txt")
        with open(maker_answers, "w") as f:
            f.write(f"{TARGET}\nbench patch\n{PATCH_EXE}\n")
        maker_inputs.append((megabytes, maker_dir, maker_ips, maker_answers))

    # The maker with an original named: the dense patch against originals of
    # 16 MiB (its target) and 64 MiB (the target and 48 MiB more behind it).
    guarded_inputs = []
    for mib in (16, 64):
        guarded_dir = os.path.join(data, f"maker-guarded-{mib}MiB")
        os.makedirs(guarded_dir)
        guarded_ips = os.path.join(guarded_dir, "dense.ips")
        with open(guarded_ips, "wb") as f:
            f.write(ips(dense_records))
        guarded_original = os.path.join(guarded_dir, "original.bin")
        with open(guarded_original, "wb") as f:
            f.write(big_target)
            if mib > 16:
                f.write(rng.randbytes((mib - 16) * MIB))
        answers = os.path.join(guarded_dir, "answers.txt")
        with open(answers, "w") as f:
            f.write(f"{TARGET}\nbench patch\n{PATCH_EXE}\n")
        guarded_inputs.append((mib, guarded_dir, guarded_ips, guarded_original, answers))

    # The guard's check of a large original: a guarded patch of 100 small
    # records made against it, run once to patch it; every timed run then
    # finds the result, reads it through against the guard and writes nothing.
    check_input = None
    if args.check_gib > 0:
        check_dir = os.path.join(data, f"check-{args.check_gib}GiB")
        os.makedirs(check_dir)
        check_ips = os.path.join(check_dir, "patch.ips")
        with open(check_ips, "wb") as f:
            f.write(ips(scattered_records(rng, 16 * MIB, 100)))
        check_original = os.path.join(check_dir, "original.bin")
        with open(check_original, "wb") as f:
            for _ in range(args.check_gib * 16):
                f.write(rng.randbytes(64 * MIB))
        check_exe = make_patch(maker, spawner, check_dir, check_ips, check_original)
        check_target = os.path.join(check_dir, TARGET)
        os.replace(check_original, check_target)
        out = os.path.join(check_dir, "patcher.out")
        spawner.run([check_exe], cwd=check_dir, stdout=out)
        if SUCCESS not in open(out, "rb").read():
            sys.exit("the guarded patch of the large original did not patch it")
        check_input = (check_dir, check_exe, check_target, out)
    check_times = []
    check_cat_times = []

    # The inputs just written are still going out to the disk; that writeback
    # would slow the first timed runs of either side.
    os.sync()
    patcher_times = {p[0]: [] for p in prepared}
    patcher_rss = {p[0]: [] for p in prepared}
    cp_times = {p[0]: [] for p in prepared}
    cp_sync_times = {p[0]: [] for p in prepared}
    maker_times = {m[0]: [] for m in maker_inputs}
    maker_rss = {m[0]: [] for m in maker_inputs}
    cat_times = {m[0]: [] for m in maker_inputs}
    cat_sync_times = {m[0]: [] for m in maker_inputs}
    guarded_times = {g[0]: [] for g in guarded_inputs}
    guarded_rss = {g[0]: [] for g in guarded_inputs}
    for _ in range(args.runs):
        for name, _, _, _, case_dir, exe, pristine in prepared:
            target_path = os.path.join(case_dir, TARGET)
            shutil.copyfile(pristine, target_path)
            # The fresh copy goes out to the disk before the run, as a target
            # that has long been there has: the Patcher's sync must write out
            # what it changed, not the copy.
            with open(target_path, "rb") as copied:
                os.fsync(copied.fileno())
            seconds, rss, status = spawner.run([exe], cwd=case_dir)
            if status != 0:
                sys.exit(f"case {name}: the patch executable exited with {status}")
            patcher_times[name].append(seconds)
            patcher_rss[name].append(rss)
            # cp into a new file, alone and followed by an fsync of the copy:
            # the Patcher syncs its target before it reports success.
            copy = os.path.join(case_dir, "cp-copy.bin")
            for times, fsync in ((cp_times, None), (cp_sync_times, copy)):
                if os.path.exists(copy):
                    os.unlink(copy)
                seconds, _, status = spawner.run(["/bin/cp", pristine, copy], fsync=fsync)
                if status != 0:
                    sys.exit("cp failed")
                times[name].append(seconds)

        for megabytes, maker_dir, maker_ips, maker_answers in maker_inputs:
            # Each writes a new file, as the maker does.
            output = os.path.join(maker_dir, PATCH_EXE)
            cat_out = os.path.join(maker_dir, "cat.out")
            for path in (output, cat_out):
                if os.path.exists(path):
                    os.unlink(path)
            seconds, rss, status = spawner.run([maker, maker_ips], cwd=maker_dir,
                                               stdin=maker_answers)
            if status != 0:
                sys.exit(f"the maker failed on the {megabytes} MB IPS file")
            maker_times[megabytes].append(seconds)
            maker_rss[megabytes].append(rss)
            seconds, _, _ = spawner.run(["/bin/cat", maker_ips], stdout=cat_out)
            cat_times[megabytes].append(seconds)
            os.unlink(cat_out)
            seconds, _, _ = spawner.run(["/bin/cat", maker_ips], stdout=cat_out, fsync=cat_out)
            cat_sync_times[megabytes].append(seconds)

        for mib, guarded_dir, guarded_ips, guarded_original, answers in guarded_inputs:
            output = os.path.join(guarded_dir, PATCH_EXE)
            if os.path.exists(output):
                os.unlink(output)
            seconds, rss, status = spawner.run([maker, guarded_ips, guarded_original],
                                               cwd=guarded_dir, stdin=answers)
            if status != 0:
                sys.exit(f"the maker failed on the {mib} MiB original")
            guarded_times[mib].append(seconds)
            guarded_rss[mib].append(rss)

        if check_input is not None:
            check_dir, check_exe, check_target, out = check_input
            seconds, _, _ = spawner.run([check_exe], cwd=check_dir, stdout=out)
            if b"already patched" not in open(out, "rb").read():
                sys.exit("the guard's check did not find the large original's result")
            check_times.append(seconds)
            seconds, _, _ = spawner.run(["/bin/cat", check_target], stdout=os.devnull)
            check_cat_times.append(seconds)

    _, floor_rss, _ = spawner.run(["/bin/true"])

    # Other work on the machine shows in every time below; the load says how much.
    load = ", ".join(f"{x:.2f}" for x in os.getloadavg())
    print(f"korvanel benchmark: medians of {args.runs} runs, seed {args.seed}; "
          f"load average at the end {load} on {os.cpu_count()} CPUs")
    print()
    print("Patcher (a fresh copy of the target for each run; the copy is not timed)")
    header = f"{'case':<12} {'records':>8} {'target':>9} {'stream':>10} " \
             f"{'ours ms':>9} {'cp ms':>8} {'cp+fsync ms':>12} {'ours/(cp+fsync)':>16} " \
             f"{'best ours/(cp+fsync)':>21} {'peak RSS KiB':>13}"
    print(header)
    print("-" * len(header))
    for name, count, target_size, stream_size, *_ in prepared:
        ours = median_ms(patcher_times[name])
        cp = median_ms(cp_times[name])
        cp_sync = median_ms(cp_sync_times[name])
        best = min(patcher_times[name]) / min(cp_sync_times[name])
        print(f"{name:<12} {count:>8} {target_size // MIB:>5} MiB {stream_size:>10} "
              f"{ours:>9.2f} {cp:>8.2f} {cp_sync:>12.2f} {ours / cp_sync:>16.2f} {best:>21.2f} "
              f"{max(patcher_rss[name]):>13}")
    print("(times are medians; 'best' is the fastest run of ours over the fastest of cp+fsync;")
    print(" cp+fsync minus cp is what a sync of the copy costs on this disk; peak RSS is the")
    print(f" largest of the runs; /bin/true under the same helper: {floor_rss} KiB)")
    print()
    print("Maker (an IPS file into a patch executable; cat of the same file into a new file)")
    header = f"{'IPS bytes':>10} {'ours ms':>9} {'cat ms':>8} {'ours/cat':>9} " \
             f"{'cat+fsync ms':>13} {'ours/(cat+fsync)':>17} {'peak RSS KiB':>13}"
    print(header)
    print("-" * len(header))
    for megabytes, _, maker_ips, _ in maker_inputs:
        ours = median_ms(maker_times[megabytes])
        cat = median_ms(cat_times[megabytes])
        cat_sync = median_ms(cat_sync_times[megabytes])
        print(f"{os.path.getsize(maker_ips):>10} {ours:>9.2f} {cat:>8.2f} {ours / cat:>9.2f} "
              f"{cat_sync:>13.2f} {ours / cat_sync:>17.2f} {max(maker_rss[megabytes]):>13}")
    print()
    print("Maker with the original named (the dense patch; its guard reads the original once)")
    header = f"{'original':>10} {'ours ms':>9} {'ms per MiB':>11} {'peak RSS KiB':>13}"
    print(header)
    print("-" * len(header))
    for mib, _, _, _, _ in guarded_inputs:
        ours = median_ms(guarded_times[mib])
        print(f"{mib:>6} MiB {ours:>9.2f} {ours / mib:>11.2f} {max(guarded_rss[mib]):>13}")
    print()
    if check_input is not None:
        print(f"Guard check of a {args.check_gib} GiB original (the Patcher on the result: "
              "it reads it through and writes nothing)")
        header = f"{'original':>10} {'ours ms':>9} {'ms per GiB':>11} {'cat ms':>8} {'ours/cat':>9}"
        print(header)
        print("-" * len(header))
        ours = median_ms(check_times)
        cat = median_ms(check_cat_times)
        print(f"{args.check_gib:>6} GiB {ours:>9.1f} {ours / args.check_gib:>11.1f} {cat:>8.1f} "
              f"{ours / cat:>9.2f}")
        print()
    # How the cost grows with the input: time per MiB (or MB) that stays
    # level, and a peak resident set that does not move, mean linear time and
    # flat memory.
    print("Growth (medians; time per unit of input, and peak RSS, should stay level)")
    header = f"{'program':<8} {'input':>10} {'ms':>9} {'ms per MiB':>11} {'peak RSS KiB':>13}"
    print(header)
    print("-" * len(header))
    for mib in GROWTH_TARGET_MIB:
        name = "dense" if mib == 16 else f"dense {mib} MiB"
        ours = median_ms(patcher_times[name])
        print(f"{'Patcher':<8} {mib:>6} MiB {ours:>9.2f} {ours / mib:>11.2f} "
              f"{max(patcher_rss[name]):>13}")
    for megabytes, _, maker_ips, _ in maker_inputs:
        ours = median_ms(maker_times[megabytes])
        mib = os.path.getsize(maker_ips) / MIB
        print(f"{'maker':<8} {megabytes:>7} MB {ours:>9.2f} {ours / mib:>11.2f} "
              f"{max(maker_rss[megabytes]):>13}")
    print("(the Patcher's targets take dense patches of the same density, about 20,600 records")
    print(" per MiB; the maker's IPS files are 65,535-byte plain records)")
    print()
    print("Stubs")
    native = os.path.join(build, "stub", "patcher-posix.stub")
    print(f"  native stub {native}: {os.path.getsize(native)} bytes")
    # The stub of DOS and Windows patch executables: the DOS Patcher joined
    # with the Windows one.
    for name, path in (("DOS Patcher", "patcher-dos.exe"),
                       ("Windows Patcher", "patcher-win32.exe"),
                       ("DOS and Windows stub", "patcher-dos-and-win32.stub")):
        path = os.path.join(build, "stub", path)
        if os.path.exists(path):
            print(f"  {name} {path}: {os.path.getsize(path)} bytes")


if __name__ == "__main__":
    main()
