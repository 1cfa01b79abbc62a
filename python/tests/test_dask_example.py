"""The Dask example (python/examples/dask_locate.py) runs on a local cluster
of worker processes and reports the chunked answers against one call's; the
behaviour of halbrin.dask itself is tested in test_dask."""
import re
import subprocess
import sys
from pathlib import Path

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "dask_locate.py"


def run_example(*args):
    return subprocess.run([sys.executable, str(EXAMPLE), *args], capture_output=True,
                          text=True, timeout=120)


def test_example_on_a_local_cluster():
    done = run_example("--points", "300", "--queries", "5000", "--chunk", "700",
                       "--workers", "2")
    assert done.returncode == 0, done.stderr
    found = re.fullmatch(r"5000 queries in 8 chunks: (\d+) found, (\d+) as in one call, "
                         r"(\d+) as scipy's find_simplex\n", done.stdout)
    assert found, done.stdout
    # Uniform queries in the unit square, a mesh of random points in it: the
    # queries outside its hull are not found, and the chunk starts change at
    # most a few answers.
    found, as_one_call, as_scipy = map(int, found.groups())
    assert 4500 <= found < 5000
    assert as_one_call >= 4990 and as_scipy >= 4950


def test_example_refuses_a_bad_chunk_size():
    done = run_example("--chunk", "0")
    assert done.returncode == 2
    assert "--chunk must be at least 1, got 0" in done.stderr
