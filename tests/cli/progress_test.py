"""The progress line of a long run of the command, on a terminal and off it.

Two runs of `halbrin locate` are held in their reading phase by FIFOs of
queries that this test keeps open: one with standard error on a
pseudo-terminal, one with it on a pipe, started first. Once a run has lasted
two seconds the terminal shows "halbrin: reading FILE" of the file it
reads; the test waits for that line (an event, not a duration: the time-out
only stops a hang), then lets both runs go on. At the end the terminal's line
is erased, the pipe got no progress at all although its run was held longer,
and both answers are those of a run on plain files. A third run is held in its
module call (the fixture module chunk_probe calls back for ever at a query
whose x is -5), and its line counts the queries it searches.

Run by CTest, which sets HALBRIN_TOOL (the built tool), HALBRIN_CHUNK_PROBE
(the fixture module) and HALBRIN_SOURCE_DIR.
"""

import os
import pty
import select
import subprocess
import time
from pathlib import Path

TOOL = os.environ["HALBRIN_TOOL"]
SQUARE = Path(os.environ["HALBRIN_SOURCE_DIR"]) / "examples" / "square"
MESH = [str(SQUARE / "points.csv"), str(SQUARE / "simplices.csv")]
HANG = 120  # seconds: only a run that hangs takes this long


def read_terminal(fd, until=None):
    """What the terminal shows, up to `until` or, without it, to the end."""
    seen = b""
    deadline = time.monotonic() + HANG
    while until is None or until not in seen:
        left = deadline - time.monotonic()
        assert left > 0, f"the terminal showed {seen!r}"
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO: every process on the terminal has closed it
            chunk = b""
        if not chunk:
            assert until is None, f"the terminal ended after {seen!r}"
            break
        seen += chunk
    return seen


def test_a_long_run_shows_its_progress_on_a_terminal_only(tmp_path):
    queries = (SQUARE / "queries.csv").read_bytes()
    for name in ("pipe", "tty"):
        os.mkfifo(tmp_path / f"{name}.csv")

    def start(name, stderr):
        return subprocess.Popen([TOOL, "locate", *MESH, str(tmp_path / f"{name}.csv"),
                                 "-o", str(tmp_path / f"{name}.out")],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr)

    piped = start("pipe", subprocess.PIPE)
    # Opening a FIFO for writing waits for its reader: the run is reading.
    pipe_queries = open(tmp_path / "pipe.csv", "wb")
    master, slave = pty.openpty()
    on_terminal = start("tty", slave)
    os.close(slave)
    tty_queries = open(tmp_path / "tty.csv", "wb")

    shown = read_terminal(master, until=b"halbrin: reading " + str(tmp_path / "tty.csv").encode())
    for fifo in (tty_queries, pipe_queries):
        fifo.write(queries)
        fifo.close()
    shown += read_terminal(master)
    os.close(master)

    assert on_terminal.wait(HANG) == 0, shown
    piped_errors = piped.communicate(timeout=HANG)[1]
    assert piped.returncode == 0, piped_errors
    # Each drawing of the line replaces the one before; the last erases it.
    assert shown.startswith(b"\r\x1b[Khalbrin: reading " + str(tmp_path / "tty.csv").encode()), shown
    assert shown.endswith(b"\r\x1b[K"), shown
    assert piped_errors == b""

    plain = subprocess.run([TOOL, "locate", *MESH, str(SQUARE / "queries.csv")],
                           capture_output=True, timeout=HANG)
    assert plain.returncode == 0, plain.stderr
    assert (tmp_path / "tty.out").read_bytes() == plain.stdout
    assert (tmp_path / "pipe.out").read_bytes() == plain.stdout


def test_the_search_line_counts_the_queries(tmp_path):
    (tmp_path / "p.csv").write_text("0,0\n1,0\n0,1\n")
    (tmp_path / "s.csv").write_text("1,2,3\n")
    (tmp_path / "q.csv").write_text("0.25,0.25\n-5,0.25\n0.5,0.25\n")
    announce = tmp_path / "announce"
    os.mkfifo(announce)
    held = os.open(announce, os.O_RDWR)  # the module's open of it never waits
    master, slave = pty.openpty()
    # One module call (--walk-only), which the query at x = -5 holds.
    tool = subprocess.Popen([TOOL, "simplex", "--walk-only", "--module", os.environ["HALBRIN_CHUNK_PROBE"],
                             "p.csv", "s.csv", "q.csv"],
                            cwd=tmp_path, env={**os.environ, "HALBRIN_PROBE_FIFO": str(announce)},
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    try:
        read_terminal(master, until=b"halbrin: searching 3 queries")
    finally:
        tool.terminate()
        tool.wait(HANG)
        os.close(master)
        os.close(held)
