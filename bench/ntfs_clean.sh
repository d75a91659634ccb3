#!/usr/bin/env bash
# Cleaning infected programs inside an NTFS image (through krizclean-ntfs)
# against the same programs inside a FAT32 image of the same size, in one
# run of hyperfine (each run on a fresh copy of the image; the status 1 that
# says infected files were found is expected). A scan of each image is
# measured too, so that what the cleaning itself costs shows.
#
#   bench/ntfs_clean.sh [COUNT] [SIZE_MIB]   (defaults 50 and 256)
#   KRIZCLEAN=path/to/krizclean bench/ntfs_clean.sh   measures another build
#                                                     (krizclean-ntfs beside it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

count=${1:-50}
size_mib=${2:-256}
if [ -z "${KRIZCLEAN:-}" ]; then
  [ -f build/native/build.ninja ] || scripts/build native >/dev/null
  cmake --build build/native --target krizclean krizclean-ntfs specimen_set >/dev/null
  KRIZCLEAN=build/native/cli/krizclean
fi
cleaner=$(realpath "$KRIZCLEAN")
export MTOOLS_SKIP_CHECK=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build/native/tests/support/specimen_set inside "$work/set" >/dev/null
program=$work/set/drive/SETUP.EXE

fat=$work/fat.img
mkfs.fat -C -F 32 "$fat" $((size_mib * 1024)) >/dev/null
ntfs=$work/ntfs.img
truncate -s "${size_mib}M" "$ntfs"
mkntfs -q -F -f "$ntfs" 2>/dev/null
for i in $(seq 1 "$count"); do
  mcopy -i "$fat" "$program" "::/COPY$i.EXE"
  ntfscp -q "$ntfs" "$program" "COPY$i.EXE"
done

image=$work/image.img
hyperfine -N -i --warmup 1 --runs "${RUNS:-5}" --style none --export-json "$work/times.json" \
  -n "scan FAT32" --prepare "cp --sparse=always $fat $image" "$cleaner --quiet $image" \
  -n "clean FAT32" --prepare "cp --sparse=always $fat $image" "$cleaner --clean --quiet $image" \
  -n "scan NTFS" --prepare "cp --sparse=always $ntfs $image" "$cleaner --quiet $image" \
  -n "clean NTFS" --prepare "cp --sparse=always $ntfs $image" "$cleaner --clean --quiet $image" \
  >/dev/null 2>&1
python3 - "$work/times.json" "$count" "$size_mib" <<'PY'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"{sys.argv[2]} infected programs in a {sys.argv[3]} MiB image (medians)")
print("| image | scan | clean | clean/scan |")
print("| --- | ---: | ---: | ---: |")
for fs in ("FAT32", "NTFS"):
    print(f"| {fs} | {t['scan ' + fs]:.3f} s | {t['clean ' + fs]:.3f} s | "
          f"{t['clean ' + fs] / t['scan ' + fs]:.1f} |")
print(f"clean NTFS / clean FAT32: {t['clean NTFS'] / t['clean FAT32']:.1f}")
PY
