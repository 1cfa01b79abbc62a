"""Runs the C++ timing programs of a benchmark build and reads their JSON."""

import json
import subprocess
from pathlib import Path


class Programs:
    """The benchmark build's programs; `have_halbrin` says whether the module
    side (halbrin_time and the module) was built."""

    def __init__(self, build):
        build = Path(build)
        self.peer_locate = build / "bench" / "peer_locate"
        self.halbrin_time = build / "bench" / "halbrin_time"
        self.module = build / "module" / "halbrin.so"
        self.cli = build / "cli" / "halbrin"

    @property
    def have_peers(self):
        return self.peer_locate.exists()

    @property
    def have_halbrin(self):
        return self.halbrin_time.exists() and self.module.exists()

    @property
    def have_cli(self):
        return self.cli.exists() and self.module.exists()

    def cli_supports(self, option):
        """True when `halbrin --help` lists the option."""
        run = subprocess.run([str(self.cli), "--help"], capture_output=True, text=True)
        return option in run.stdout + run.stderr

    def peer(self, method, mesh, order, budget, reps, out=None):
        args = [str(self.peer_locate), method, str(mesh.path("points")),
                str(mesh.path(f"queries_{order}")), "--budget", str(budget), "--reps", str(reps)]
        if method == "floor":
            args += ["--simplices", str(mesh.path("simplices")),
                     "--found", str(mesh.path(f"found_{order}"))]
        if out:
            args += ["--out", str(out)]
        return _json_of(args)

    def particles(self, mesh, paths_file, particles, reps, out=None):
        """CGAL's hinted locate of particles stepped along the paths in
        `paths_file` (dim x steps*particles), each from its previous face."""
        args = [str(self.peer_locate), "cgal-particles", str(mesh.path("points")), str(paths_file),
                "--particles", str(particles), "--reps", str(reps)]
        if out:
            args += ["--out", str(out)]
        return _json_of(args)

    def locate(self, mesh, order, mode, budget, reps, spatial=False, out=None, out_coords=None,
               complete=False, jobs=1):
        """complete: the exact search of the mesh prepared in the call, in
        place of the module's walk; jobs: its threads, 0 the cores."""
        args = [str(self.halbrin_time), "locate", str(self.module), str(mesh.path("points")),
                str(mesh.path("simplices")), str(mesh.path(f"queries_{order}")),
                "--mode", str(mode), "--budget", str(budget), "--reps", str(reps),
                "--order", "spatial" if spatial else "input"]
        if complete:
            args += ["--complete", "1"]
        if jobs != 1:
            args += ["--jobs", str(jobs)]
        if out:
            args += ["--out", str(out)]
        if out_coords:
            args += ["--out-coords", str(out_coords)]
        return _json_of(args)

    def index(self, mesh, reps):
        return _json_of([str(self.halbrin_time), "index", str(self.module),
                         str(mesh.path("points")), str(mesh.path("simplices")), "--reps", str(reps)])

    def prepare(self, mesh, reps):
        return _json_of([str(self.halbrin_time), "prepare", str(self.module),
                         str(mesh.path("points")), str(mesh.path("simplices")), "--reps", str(reps)])

    def peak(self, mesh, order, mode=0):
        return _json_of([str(self.halbrin_time), "peak", str(self.module),
                         str(mesh.path("points")), str(mesh.path("simplices")),
                         str(mesh.path(f"queries_{order}")), "--mode", str(mode)])


def _json_of(args):
    run = subprocess.run(args, capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"{Path(args[0]).name} failed ({run.returncode}): {run.stderr.strip()}")
    return json.loads(run.stdout.strip().splitlines()[-1])
