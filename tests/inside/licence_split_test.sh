#!/usr/bin/env bash
# krizclean links The Sleuth Kit (CPL) and never libntfs-3g (GPL);
# krizclean-ntfs links libntfs-3g and never The Sleuth Kit: the two licences
# may not meet in one program. Checked on what each program loads, directly
# (readelf -d) and through every library it loads (ldd), on the names of
# libraries it holds (strings: a library it loads itself when first needed),
# and on the functions linked into it (nm), for a library linked statically.
#   tests/inside/licence_split_test.sh KRIZCLEAN KRIZCLEAN_NTFS
set -euo pipefail
cleaner=$1
helper=$2
status=0

needs() {  # the libraries a program loads, direct and indirect, and its functions
  {
    readelf -d "$1" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'
    ldd "$1" | awk '{print $1}'
    strings -a "$1" | grep -oE '^lib(tsk|ntfs-3g)\.so[.0-9]*$' || true
    nm "$1" 2>/dev/null | awk '$2 == "T" {print $3}'
  } | sort -u
}

cleaner_needs=$(needs "$cleaner")
helper_needs=$(needs "$helper")
if grep -qE '^(libntfs-3g|ntfs_device_mount$)' <<<"$cleaner_needs"; then
  echo "FAIL: krizclean links libntfs-3g"; status=1
fi
if ! grep -qE '^(libtsk|tsk_fs_open_img$)' <<<"$cleaner_needs"; then
  echo "FAIL: krizclean does not link libtsk (is this the right program?)"; status=1
fi
if grep -qE '^(libtsk|tsk_fs_open_img$)' <<<"$helper_needs"; then
  echo "FAIL: krizclean-ntfs links libtsk"; status=1
fi
if ! grep -qE '^(libntfs-3g|ntfs_device_mount$)' <<<"$helper_needs"; then
  echo "FAIL: krizclean-ntfs does not link libntfs-3g"; status=1
fi
[ $status -eq 0 ] && echo "licences apart: krizclean without libntfs-3g, krizclean-ntfs without libtsk"
exit $status
