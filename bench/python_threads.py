#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Calls per second of the Python package on 1 thread and on many, beside
plain Python file calls that make the same open, read and close, in the
same run. Each thread works on a file of its own, cached by the system.
The kinds of run take turns, round after round; the figures are medians.

    python3 bench/python_threads.py [--threads 1,16] [--seconds 0.5] [--rounds 5]

Needs the quillmark package importable (installed, or on PYTHONPATH).
Asserts nothing about timing.
"""
import argparse
import os
import statistics
import tempfile
import threading
import time

import quillmark


def plain_read(path):
    # What get_info does beneath, in Python: open, read the last 24 bytes, close.
    fd = os.open(path, os.O_RDONLY)
    try:
        os.pread(fd, 24, os.fstat(fd).st_size - 24)
    finally:
        os.close(fd)


def plain_write(path):
    # What set_info does beneath: open to write, read the tail, write it back, close.
    fd = os.open(path, os.O_RDWR)
    try:
        end = os.fstat(fd).st_size - 24
        os.pwrite(fd, os.pread(fd, 24, end), end)
    finally:
        os.close(fd)


KINDS = {
    "get_info": lambda path: quillmark.get_info(path),
    "set_info": lambda path: quillmark.set_info(path, "Rev-B", "Approved"),
    "plain read": plain_read,
    "plain write": plain_write,
}


def run(kind, paths, seconds):
    """Calls per second of `kind` with one thread per path."""
    call = KINDS[kind]
    counts = [0] * len(paths)
    start = threading.Barrier(len(paths) + 1)
    stop = threading.Event()

    def work(i):
        path = paths[i]
        start.wait()
        n = 0
        while not stop.is_set():
            for _ in range(50):
                call(path)
            n += 50
        counts[i] = n

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(paths))]
    for t in threads:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    return sum(counts) / (time.perf_counter() - t0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--threads", default="1,16")
    parser.add_argument("--seconds", type=float, default=0.5)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    counts = [int(n) for n in args.threads.split(",")]
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for i in range(max(counts)):
            path = os.path.join(folder, f"f{i}")
            with open(path, "wb") as f:
                f.write(bytes(range(76)) + bytes(24))
            quillmark.set_info(path, "Rev-B", "Approved")
            paths.append(path)
        runs = [(kind, n) for kind in KINDS for n in counts]
        rates = {r: [] for r in runs}
        for round_ in range(args.rounds):
            for k in range(len(runs)):
                kind, n = runs[(k + round_) % len(runs)]
                rates[(kind, n)].append(run(kind, paths[:n], args.seconds))
    print(f"{os.cpu_count()} CPUs, {args.rounds} rounds of {args.seconds} s a run, medians")
    print(f"  {'calls':<12}" + "".join(f"{f'{n} thread' + ('s' if n > 1 else ''):>14}" for n in counts)
          + f"{'ratio':>10}")
    for kind in KINDS:
        medians = [statistics.median(rates[(kind, n)]) for n in counts]
        cells = "".join(f"{m:>12,.0f}/s" for m in medians)
        print(f"  {kind:<12}{cells}{medians[-1] / medians[0]:>10.2f}")


if __name__ == "__main__":
    main()
