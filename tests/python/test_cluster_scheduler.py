"""The driver on a cluster put together as an administrator does it on other
machines: `dask scheduler` and two `dask worker` processes started by their
own command lines on the loopback address, and the client joining with
--scheduler. One worker killed in the middle of the run loses nothing:
every container is recorded exactly once, and together the records are
what krizclean finds in one process."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

from specimens import cli_json, read, write
from test_cluster import each_once, entries, finish, merged, records, single_process

PYTHON = os.environ.get("KRIZ_PYTHON", sys.executable)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def machines(tmp_path):
    """A scheduler and two workers of one thread each, each process group
    of its own; stopped at the end."""
    address = "tcp://127.0.0.1:%d" % free_port()
    dask = shutil.which("dask", path="/usr/bin:" + os.environ.get("PATH", ""))
    assert dask, "the dask command (python3-distributed)"
    started = []

    def start(*command):
        log = open(tmp_path / ("dask%d.log" % len(started)), "wb")
        process = subprocess.Popen(command, stdout=log, stderr=log, start_new_session=True,
                                   cwd=tmp_path)
        started.append(process)
        return process

    start(dask, "scheduler", "--host", "127.0.0.1", "--port", address.rsplit(":", 1)[1],
          "--no-dashboard")
    workers = [start(dask, "worker", address, "--nthreads", "1", "--no-dashboard",
                     "--local-directory", str(tmp_path / ("w%d" % i))) for i in range(2)]
    # Both workers joined, as the scheduler's log says.
    deadline = time.monotonic() + 60
    while read(tmp_path / "dask0.log").count(b"Register worker") < 2:
        assert time.monotonic() < deadline, read(tmp_path / "dask0.log").decode()
        time.sleep(0.05)
    yield address, workers
    for process in started:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def test_a_worker_killed_on_a_scheduler_the_workers_joined(machines, specimens, tmp_path):
    address, workers = machines
    # Folders of many programs: tasks that last long enough to be cut off.
    root = str(tmp_path / "collection")
    infected, clean = specimens.bytes("SETUP.EXE"), specimens.clean_bytes("SETUP.EXE")
    for i in range(120):
        for k in range(60):
            write(os.path.join(root, "d%03d" % i, "p%02d.exe" % k), infected if k % 3 else clean)
    expected = cli_json("--inside", "--show-all", root)
    output = str(tmp_path / "records.jsonl")
    client = subprocess.Popen(
        [PYTHON, "-m", "krizclean.cluster", "-q", "--scheduler", address, "--batch", "2",
         "--show-all", "-o", output, root],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    deadline = time.monotonic() + 120
    while not (os.path.exists(output) and read(output).count(b"\n") >= 10):
        assert client.poll() is None and time.monotonic() < deadline, client.stderr.read()
        time.sleep(0.005)
    os.killpg(workers[0].pid, signal.SIGKILL)
    assert read(output).count(b"\n") < 120, "the run ended before the worker was killed"
    status, err = finish(client)
    assert status == 1, err
    found = records(output)
    each_once(found, entries(root))
    assert merged(found) == single_process(expected)
