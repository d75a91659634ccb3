#!/usr/bin/env python3
"""Writes a collection for bench/cluster_speed.sh: COUNT containers directly
in FOLDER, of one KIND:
  mixed     in turn a program (every third one infected), a folder of five
            programs and a text, a ZIP of four programs, and a 1.44 MB FAT
            image of three programs (the default)
  fat       50 MB FAT images, each of 30 programs in three folders
  deflated  gzip-compressed tar archives of eight programs, each with 1 MB
            of data after it that compresses to about half: tens of
            milliseconds of inflating an archive, CPU-bound
Specimens come from krizspec; nothing real is used.

  bench/make_collection.py KRIZSPEC FOLDER COUNT [KIND]
"""
import io
import os
import random
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

krizspec, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
kind_of_collection = sys.argv[4] if len(sys.argv) > 4 else "mixed"
if kind_of_collection not in ("mixed", "fat", "deflated"):
    sys.exit("make_collection: KIND is mixed, fat or deflated")
env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
work = tempfile.mkdtemp()
try:
    clean_path = os.path.join(work, "clean.exe")
    infected_path = os.path.join(work, "infected.exe")
    subprocess.run([krizspec, "image", clean_path], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([krizspec, "infect", clean_path, infected_path], check=True,
                   stdout=subprocess.DEVNULL)
    clean = open(clean_path, "rb").read()
    infected = open(infected_path, "rb").read()
    programs = [infected if i % 3 == 0 else clean for i in range(5)]
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(4):
            z.writestr("GAME%d.EXE" % i, programs[i])
    image = os.path.join(work, "floppy.img")
    subprocess.run(["mkfs.fat", "-C", image, "1440"], check=True, stdout=subprocess.DEVNULL)
    for i in range(3):
        subprocess.run(["mcopy", "-i", image, infected_path if i == 0 else clean_path,
                        "::/PROG%d.EXE" % i], check=True, env=env)
    os.makedirs(folder, exist_ok=True)

    def original(name, data):
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def place(source, target):
        # A hard link where it can be: a large collection costs directory
        # entries, not disk (the scan only reads).
        try:
            os.link(source, target)
        except OSError:
            shutil.copy(source, target)

    if kind_of_collection == "fat":
        big = os.path.join(work, "big.img")
        subprocess.run(["mkfs.fat", "-C", big, str(50 * 1024)], check=True,
                       stdout=subprocess.DEVNULL)
        for d in range(3):
            subprocess.run(["mmd", "-i", big, "::/DIR%d" % d], check=True, env=env)
            for i in range(10):
                subprocess.run(["mcopy", "-i", big, infected_path if i == 0 else clean_path,
                                "::/DIR%d/PROG%d.EXE" % (d, i)], check=True, env=env)
        for n in range(count):
            place(big, os.path.join(folder, "disk%06d.img" % n))
        sys.exit(0)
    if kind_of_collection == "deflated":
        # 16 symbols a byte, at random: gzip halves it, and inflating it is
        # work that a tar's gzip stream leaves no way around.
        symbols = bytes.maketrans(bytes(range(256)), b"ABCDEFGHIJKLMNOP" * 16)
        noise = random.Random(28).randbytes(1 << 20).translate(symbols)
        packed = io.BytesIO()
        with tarfile.open(fileobj=packed, mode="w:gz") as tar:
            for i in range(8):
                data = infected if i == 0 else clean + noise
                member = tarfile.TarInfo("SETUP%d.EXE" % i)
                member.size = len(data)
                tar.addfile(member, io.BytesIO(data))
        packed_path = original("packed.tar.gz", packed.getvalue())
        for n in range(count):
            place(packed_path, os.path.join(folder, "pack%06d.tar.gz" % n))
        sys.exit(0)
    program_paths = [original("program%d.exe" % i, data) for i, data in enumerate(programs)]
    readme = original("README.TXT", b"read me\r\n")
    archive_path = original("archive.zip", archive.getvalue())
    for n in range(count):
        kind = n % 4
        if kind == 0:
            place(program_paths[n % 3], os.path.join(folder, "prog%06d.exe" % n))
        elif kind == 1:
            sub = os.path.join(folder, "disk%06d" % n)
            os.makedirs(sub)
            for i, path in enumerate(program_paths):
                place(path, os.path.join(sub, "P%d.EXE" % i))
            place(readme, os.path.join(sub, "README.TXT"))
        elif kind == 2:
            place(archive_path, os.path.join(folder, "archive%06d.zip" % n))
        else:
            place(image, os.path.join(folder, "floppy%06d.img" % n))
finally:
    shutil.rmtree(work)
