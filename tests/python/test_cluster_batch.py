"""A cluster task's batch: all its containers scanned in one call of the
compiled module, answered as JSON Lines whose records hold what scanning
each container on its own finds; the client reads only the start of each
line, for resume and for the counts, and gets exact inputs back from it."""

import json
import os
import sys
import threading
import time

import pytest

import krizclean
from krizclean import cluster as driver
from specimens import make_fat, write, zip_bytes


def settings(**changed):
    given = dict(clean=False, backup=None, all_files=False, inside=True, show_all=True,
                 entries=True)
    given.update(changed)
    return driver.Settings(**given)


@pytest.fixture(scope="module")
def containers(work, specimens):
    """One of each kind, with names that JSON and UTF-8 make hard."""
    root = os.path.join(work, "containers")
    infected = specimens.bytes("SETUP.EXE")
    write(os.path.join(root, "prog.exe"), infected)
    write(os.path.join(root, "clean.exe"), specimens.clean_bytes("SETUP.EXE"))
    write(os.path.join(root, 'quote"back\\slash.exe'), infected)
    write(os.fsdecode(os.path.join(os.fsencode(root), b"latin\xe9.exe")), infected)
    write(os.path.join(root, "disk", "sub", "GAME.EXE"), infected)
    write(os.path.join(root, "disk", "README.TXT"), b"read me")
    archive = zip_bytes({"SETUP.EXE": infected, "README.TXT": b"text"})
    write(os.path.join(root, "archive.zip"), archive)
    write(os.path.join(root, "cut.zip"), archive[:300])
    make_fat(os.path.join(root, "floppy.img"), [os.path.join(specimens.drive, "SETUP.EXE")],
             kib=1440)
    paths = sorted(os.path.join(os.fsencode(root), name) for name in os.listdir(os.fsencode(root)))
    # And one that is not there, named by bytes that are not UTF-8.
    return paths + [os.path.join(os.fsencode(root), b"gone\xff.zip")]


def test_records_are_what_each_container_scanned_alone_finds(containers):
    lines = driver.scan_batch(containers, settings())
    assert isinstance(lines, bytes) and lines.endswith(b"\n")
    assert lines.count(b"\n") == len(containers)
    for path, line in zip(containers, lines.splitlines()):
        record = json.loads(line)
        alone = krizclean._run(path, clean=False, all_files=False, inside=True, backup=None,
                               jobs=1, show_all=True, as_entry=True)
        document = alone.as_dict()
        assert driver.path_of(record, "input") == path
        assert record["action"] == "scan-only"
        for key in ("objects", "errors", "counts", "not_scanned"):
            assert record[key] == document[key], (path, key)
        assert (record["messages"], record["exit_status"]) == (alone.messages, alone.exit_status)
        # The client's reading of the line's start agrees with the whole.
        head = driver.head_of(line)
        assert (head.input, head.action, head.exit_status, head.counts) == (
            path, "scan-only", record["exit_status"], record["counts"])
    statuses = [json.loads(line)["exit_status"] for line in lines.splitlines()]
    assert statuses.count(1) >= 5 and 2 in statuses and 0 in statuses


def test_a_batch_makes_no_python_call_per_container(containers):
    def python_calls(paths):
        calls = 0

        def count(frame, event, arg):
            nonlocal calls
            calls += event == "call"

        sys.setprofile(count)
        try:
            driver.scan_batch(paths, settings())
        finally:
            sys.setprofile(None)
        return calls

    few, many = containers[:2], containers * 6
    assert python_calls(many) == python_calls(few)


def test_other_threads_run_while_a_batch_runs(containers):
    ticks = []
    span = []

    def batch():
        start = time.monotonic()
        driver.scan_batch(containers * 20, settings())
        span.extend((start, time.monotonic()))

    thread = threading.Thread(target=batch)
    thread.start()
    while thread.is_alive():
        ticks.append(time.monotonic())
        time.sleep(0.001)
    thread.join()
    start, end = span
    # Held, the GIL would let no tick in until the batch ended; how many get
    # in beyond a few depends on the machine's load, not on the module.
    assert sum(start < tick < end for tick in ticks) >= 3, (end - start)


@pytest.mark.parametrize("line, expected", [
    # As the compiled module writes them.
    (b'{"input":"/c/a.exe","action":"clean","exit_status":1,"counts":{"clean":2,'
     b'"disinfected":1},"not_scanned":{"files":0,"folders":0},"objects":[]}',
     (b"/c/a.exe", "clean", 1, {"clean": 2, "disinfected": 1})),
    (b'{"input":"/c/q\\"\\\\\\u00e9","action":"scan-only","exit_status":0,"counts":{}}',
     ('/c/q"\\\u00e9'.encode(), "scan-only", 0, {})),
    (b'{"input":"/c/\xef\xbf\xbd","input_base64":"L2Mv/w==","action":"scan-only",'
     b'"exit_status":2,"counts":{"clean":0}}',
     (b"/c/\xff", "scan-only", 2, {"clean": 0})),
    # As an earlier version wrote them, members spaced and in another order.
    (b'{"input": "/c/b.zip", "action": "scan-only", "objects": [], "counts": {"clean": 3},'
     b' "exit_status": 0}',
     (b"/c/b.zip", "scan-only", 0, {"clean": 3})),
])
def test_the_client_reads_the_start_of_a_record(line, expected):
    head = driver.head_of(line)
    assert (head.input, head.action, head.exit_status, head.counts) == expected


@pytest.mark.parametrize("line", [b"[1, 2]", b'{"input": "/c"}', b"{not json", b'"text"'])
def test_a_line_that_is_no_record_is_refused(line):
    with pytest.raises(ValueError):
        driver.head_of(line)
