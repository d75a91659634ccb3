#!/usr/bin/env bash
# Containers per second, in one hyperfine run with warm caches, over three
# collections (bench/make_collection.py, --inside):
#   mixed     COUNT small containers: programs, folders, ZIPs, 1.44 MB FAT images
#   fat       FAT containers of 50 MB FAT images
#   deflated  DEFLATED gzip-compressed tar archives of programs, tens of
#             milliseconds each (CPU-bound)
# and, for each:
#   krizclean-j1  the command-line cleaner, one process, -j 1
#   krizclean     the same with its default jobs
#   module        the Python module in one Python process, a batch of BATCH
#                 containers a call, as a cluster task makes them (without
#                 BATCH, as a 1-worker cluster cuts the collection: 8 tasks,
#                 of at most 1,000 containers)
#   cluster-1/2   python3 -m krizclean.cluster on a local cluster of 1 and 2
#                 worker processes (batches of BATCH containers; without it,
#                 the cluster's own choice)
# and the runs that take the fixed costs apart: Python's start with the
# module imported (python), the local cluster's start and stop (cluster-1-one:
# one container), and a task's overhead (cluster-1-b1 against cluster-1-l50:
# the first 2,000 mixed containers listed, in batches of one and of 50).
# Each finds infected files, and so ends in status 1 (hyperfine -i). The
# collections are hard links to a few files (the scans only read them).
# Last, the client's peak memory (VmHWM) over lists of 10,000 and 100,000
# small containers (hard links to a few programs; 2 workers, batches of
# 500), and over MEMORY more when given.
#
#   bench/cluster_speed.sh [COUNT [BATCH [FAT [DEFLATED [MEMORY]]]]]
#   (defaults: 20,000 containers, the cluster's own batches ("auto"), 4,000
#   FAT images, 300 archives: each collection a few seconds of the program's
#   work, so that the fixed costs taken apart below are small beside it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
count=${1:-20000}
batch=${2:-auto}
fat=${3:-4000}
deflated=${4:-300}
memory=${5:-}

[ -f build/native/build.ninja ] || scripts/build native >/dev/null
cmake --build build/native --target krizclean krizspec _krizclean >/dev/null
python=/usr/bin/python3
export PYTHONPATH=$root/build/native/python

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for kind in mixed fat deflated; do
  case $kind in mixed) n=$count ;; fat) n=$fat ;; deflated) n=$deflated ;; esac
  $python bench/make_collection.py build/native/tools/krizspec "$work/$kind" "$n" "$kind"
done
cat >"$work/module.py" <<'PY'
import os, sys
from krizclean.cluster import Settings, scan_batch
folder, batch = os.fsencode(sys.argv[1]), int(sys.argv[2].replace("auto", "0"))
settings = Settings(clean=False, backup=None, all_files=False, inside=True, show_all=False,
                    entries=True)
names = sorted(os.listdir(folder))
if batch == 0:
    batch = max(1, min(1000, -(-len(names) // 8)))
for start in range(0, len(names), batch):
    scan_batch([folder + b"/" + name for name in names[start:start + batch]], settings)
PY
echo "$work/mixed/prog000000.exe" >"$work/one.list"
ls -d "$work"/mixed/* >"$work/all.list"
head -n 2000 "$work/all.list" >"$work/first.list"

cleaner=build/native/cli/krizclean
batches=
[ "$batch" = auto ] || batches="--batch $batch"
out=$work/records.jsonl
commands=()
for kind in mixed fat deflated; do
  c=$work/$kind
  commands+=(-n "$kind/krizclean-j1" "$cleaner --quiet --inside -j 1 --json $work/single.json $c"
    -n "$kind/krizclean" "$cleaner --quiet --inside --json $work/single.json $c"
    -n "$kind/module" "$python $work/module.py $c $batch"
    -n "$kind/cluster-1" "$python -m krizclean.cluster -q --workers 1 $batches -o $out $c"
    -n "$kind/cluster-2" "$python -m krizclean.cluster -q --workers 2 $batches -o $out $c")
done
echo "== $count mixed, $fat FAT and $deflated deflated containers; batches: $batch"
hyperfine -N -i --warmup 1 --min-runs 5 --style basic --export-json "$work/times.json" \
  --prepare "rm -f $out" "${commands[@]}" \
  -n python "$python -c 'import krizclean.cluster'" \
  -n cluster-1-one "$python -m krizclean.cluster -q --workers 1 --list -o $out $work/one.list" \
  -n cluster-1-l50 "$python -m krizclean.cluster -q --workers 1 --batch 50 --list -o $out $work/first.list" \
  -n cluster-1-b1 "$python -m krizclean.cluster -q --workers 1 --batch 1 --list -o $out $work/first.list"

$python - "$work/times.json" "$count" "$fat" "$deflated" <<'PY'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
sizes = dict(zip(("mixed", "fat", "deflated"), map(int, sys.argv[2:5])))
batch = 50
print()
for kind, n in sizes.items():
    base = t[kind + "/krizclean-j1"]
    print(f"{kind} ({n} containers)")
    for name in ("krizclean-j1", "krizclean", "module", "cluster-1", "cluster-2"):
        took = t[f"{kind}/{name}"]
        print(f"  {name:13} {n / took:9.1f} containers/s   speed x{base / took:5.2f} of -j 1")
    print(f"  2 workers against 1: x{t[kind + '/cluster-1'] / t[kind + '/cluster-2']:.2f}")
start, python = t["cluster-1-one"], t["python"]
print(f"Python's start with the module: {python:.2f} s; a local cluster's start and stop,"
      f" with its client: {start:.2f} s")
for kind, n in sizes.items():
    program = t[kind + "/krizclean-j1"] / n
    module = (t[kind + "/module"] - python) / n
    task = (t[kind + "/cluster-1"] - start) / n
    print(f"{kind}: a container costs {program * 1e3:.2f} ms in krizclean -j 1,"
          f" {module * 1e3:.2f} ms in the module (x{module / program:.2f}),"
          f" {task * 1e3:.2f} ms in a 1-worker cluster (x{task / program:.2f})")
tasks = 2000 - -(-2000 // batch)
overhead = (t["cluster-1-b1"] - t["cluster-1-l50"]) / tasks
container = (t["mixed/cluster-1"] - start) / sizes["mixed"]
print(f"the overhead of one task: {overhead * 1e3:.2f} ms; containers per task for a 2%"
      f" overhead on mixed containers: {overhead / container / 0.02:.0f}")
PY

# The client's peak memory: lists of small containers, hard links to a few
# programs (a file takes 50,000 links at most here).
echo
$python - "$work" "$python" 10000 100000 $memory <<'PY'
import os, subprocess, sys, time
work, python = sys.argv[1], sys.argv[2]
program = open(os.path.join(work, "mixed", "prog000000.exe"), "rb").read()
made = 0
links = os.path.join(work, "links")
for size in map(int, sys.argv[3:]):
    for n in range(made, size):
        folder = os.path.join(links, "%04d" % (n // 10000))
        if n % 10000 == 0:
            os.makedirs(folder, exist_ok=True)
        if n % 50000 == 0:
            source = os.path.join(links, "source%04d.exe" % (n // 50000))
            with open(source, "wb") as f:
                f.write(program)
        os.link(source, os.path.join(folder, "p%07d.exe" % n))
    made = max(made, size)
    listed = os.path.join(work, "list%d" % size)
    with open(listed, "w") as f:
        for n in range(size):
            f.write(os.path.join(links, "%04d" % (n // 10000), "p%07d.exe" % n) + "\n")
    out = os.path.join(work, "memory.jsonl")
    if os.path.exists(out):
        os.remove(out)
    start = time.monotonic()
    client = subprocess.Popen([python, "-m", "krizclean.cluster", "-q", "--workers", "2",
                               "--batch", "500", "--list", "-o", out, listed])
    peak = 0
    while client.poll() is None:
        try:
            with open("/proc/%d/status" % client.pid) as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.05)
    took = time.monotonic() - start
    print(f"client's peak memory over {size} containers: {peak / 1024:.0f} MiB"
          f" ({size / took:.0f} containers/s with 2 workers)")
PY
