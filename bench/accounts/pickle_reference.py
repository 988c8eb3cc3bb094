"""CPython's own pickle doing the account store's work, as the reference figure.

Usage: pickle_reference.py STORE WORK_DIR REPETITIONS

STORE is a store the benchmark has just saved. Its names and stored values are
read once, untimed; then each repetition builds the same dict one entry at a
time, dumps it to a file with protocol 4 and loads that file again. Prints one
JSON object: seconds per phase for every repetition (and the processor time of
each whole repetition), and whether CPython wrote the very bytes of STORE.
"""

import json
import os
import pickle
import sys
import time


def main():
    store, work_dir, repetitions = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(store, "rb") as f:
        ours = f.read()
    source = pickle.loads(ours)
    names = list(source.keys())
    values = list(source.values())
    del source
    target = os.path.join(work_dir, "cpython.pkl")

    build, dump, load, cpu = [], [], [], []
    same_bytes = None
    for _ in range(repetitions):
        c0 = time.process_time()
        t0 = time.perf_counter()
        accounts = {}
        for name, value in zip(names, values):
            accounts[name] = value
        t1 = time.perf_counter()
        with open(target, "wb") as f:
            pickle.dump(accounts, f, protocol=4)
        t2 = time.perf_counter()
        with open(target, "rb") as f:
            back = pickle.load(f)
        t3 = time.perf_counter()
        cpu.append(time.process_time() - c0)
        if len(back) != len(names):
            raise SystemExit("loaded %d entries, expected %d" % (len(back), len(names)))
        build.append(t1 - t0)
        dump.append(t2 - t1)
        load.append(t3 - t2)
        if same_bytes is None:
            with open(target, "rb") as f:
                same_bytes = f.read() == ours
        del accounts, back

    print(json.dumps({"build": build, "dump": dump, "load": load, "cpu": cpu, "same_bytes": same_bytes,
                      "entries": len(names), "python": sys.version.split()[0]}))


if __name__ == "__main__":
    main()
