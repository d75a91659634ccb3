"""Sets of paths kept in files rather than in memory, for the cluster's
client: a collection of a million containers, and the inputs its output
records already, cost a few megabytes of the client's memory however many
they are. A set is a nameless temporary file of the paths, each ended by a
NUL (no path holds one), sorted by their bytes and each once, made by
`sort -z -u` (which spills to its own temporary files, not to memory); two
such sets are taken apart by walking both in step."""

from __future__ import annotations

import os
import subprocess
import tempfile
from typing import IO, Iterable, Iterator

CHUNK = 1 << 20


class PathSet:
    """Paths sorted by their bytes, each once, in a file of their own."""

    def __init__(self, paths: Iterable[bytes]) -> None:
        with tempfile.TemporaryFile() as unsorted:
            writer = open(unsorted.fileno(), "wb", buffering=CHUNK, closefd=False)
            for path in paths:
                writer.write(path + b"\0")
            writer.flush()
            unsorted.seek(0)
            self.file: IO[bytes] = tempfile.TemporaryFile()
            # Bytes order, whatever the locale: as Python compares bytes.
            subprocess.run(
                ["sort", "-z", "-u"],
                stdin=unsorted,
                stdout=self.file,
                env=dict(os.environ, LC_ALL="C"),
                check=True,
            )
        self.count = sum(1 for _ in self)

    def __iter__(self) -> Iterator[bytes]:
        """The paths, in order, read a chunk at a time."""
        self.file.seek(0)
        rest = b""
        while True:
            chunk = self.file.read(CHUNK)
            if not chunk:
                return
            parts = (rest + chunk).split(b"\0")
            rest = parts.pop()
            yield from parts

    def __len__(self) -> int:
        return self.count

    def close(self) -> None:
        self.file.close()


def without(paths: Iterable[bytes], taken: Iterable[bytes]) -> Iterator[bytes]:
    """The paths that are not among `taken`, both sorted by their bytes."""
    others = iter(taken)
    other = next(others, None)
    for path in paths:
        while other is not None and other < path:
            other = next(others, None)
        if other != path:
            yield path
