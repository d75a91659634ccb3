#!/usr/bin/env python3
"""Our image checksums agree with python3-pefile's, an independent implementation.

usage: checksum_vs_pefile.py KRIZSWEEP DIR
"""
import subprocess
import sys

import pefile


def main():
    sweep, folder = sys.argv[1], sys.argv[2]
    out = subprocess.run([sweep, "--checksums", folder], check=True, capture_output=True, text=True)
    compared = mismatches = 0
    # Every third file: pefile's sum is slow, and a third is still hundreds.
    for line in out.stdout.splitlines()[::3]:
        path, header_sum, true_sum = line.split("\t")
        try:
            pe = pefile.PE(path, fast_load=True)
        except pefile.PEFormatError:
            continue
        theirs_header = pe.OPTIONAL_HEADER.CheckSum
        theirs_true = pe.generate_checksum()
        if (int(header_sum, 16), int(true_sum, 16)) != (theirs_header, theirs_true):
            mismatches += 1
            print(f"MISMATCH {path}: ours {header_sum} {true_sum}, "
                  f"pefile {theirs_header:08x} {theirs_true:08x}")
        compared += 1
    print(f"checksums compared with pefile: {compared}, mismatches: {mismatches}")
    sys.exit(1 if mismatches or compared < 100 else 0)


if __name__ == "__main__":
    main()
