"""What the install tests share: the commands docs/install.md and the README
give, a copy of the source tree to run them in, and running them as a user
types them.

    s = Scratch(source, work, jobs)    # work emptied; s.source, a copy of the tree; s.home; s.env
    lines = block(s.source + "/docs/install.md", "## Python: pip")   # the section's first ```sh block
    run_shell("the docs' pip line", line, cwd=s.source, env=s.env)    # bash, ~ as s.home
"""
import os
import shutil
import subprocess
import sys


def block(path, heading, language="sh"):
    """The lines of the first ```language block after the line heading."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if heading not in lines:
        sys.exit(f"{path}: no line '{heading}'")
    at = lines.index(heading)
    start = lines.index("```" + language, at) + 1
    return [line for line in lines[start:lines.index("```", start)] if line.strip()]


def check_readme_commands(source):
    """The README's install commands (the ```sh block after **Installing**)
    are lines of docs/install.md's blocks, so that running those runs them."""
    readme = os.path.join(source, "README.md")
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    at = text.find("**Installing**")
    if at < 0:
        sys.exit(f"{readme}: no **Installing** paragraph")
    start = text.index("```sh\n", at) + len("```sh\n")
    shown = [line for line in text[start:text.index("```", start)].split("\n") if line.strip()]
    install = os.path.join(source, "docs", "install.md")
    documented = block(install, "## Python: pip") + block(install, "## C++: cmake --install")
    for line in shown:
        if line not in documented:
            sys.exit(f"README.md's install command is not one of docs/install.md's, which the tests run:\n  {line}")


def copy_source(source, target):
    """The source tree without the build folders at its top (build*/),
    version control and Python's and setuptools' leftovers."""
    def ignore(directory, names):
        at_top = os.path.samefile(directory, source)
        return [n for n in names
                if (at_top and n.startswith("build")) or n in (".git", "__pycache__")
                or n.endswith(".egg-info")]
    shutil.copytree(source, target, symlinks=True, ignore=ignore)
    return target


def environment(home, jobs):
    """The test's environment for the users' commands: HOME for ~, nothing of
    the build tree, nothing fetched from an index, jobs compile jobs for pip's
    build."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("HALBRIN_") and k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "VIRTUAL_ENV",
                                                           "PIP_REQUIRE_VIRTUALENV", "PKG_CONFIG_PATH")}
    env.update(HOME=home, CMAKE_BUILD_PARALLEL_LEVEL=str(jobs), PIP_DISABLE_PIP_VERSION_CHECK="1",
               PIP_NO_INDEX="1", PIP_NO_CACHE_DIR="1", PYTHONDONTWRITEBYTECODE="1")
    return env


class Scratch:
    """WORK emptied, with the source tree copied to WORK/src (whose README's
    install lines must be docs/install.md's), WORK/home for HOME and the
    environment of environment()."""

    def __init__(self, source, work, jobs):
        self.work = os.path.abspath(work)
        shutil.rmtree(self.work, ignore_errors=True)
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.source = copy_source(os.path.abspath(source), os.path.join(self.work, "src"))
        self.env = environment(self.home, jobs)
        check_readme_commands(self.source)


def run(what, command, cwd, env, expect_success=True):
    """Runs command (a list); exits with its output when it does not end as expected."""
    done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    if (done.returncode == 0) != expect_success:
        shown = command[-1] if command[:2] == ["bash", "-ec"] else " ".join(command)
        sys.exit(f"{what}: exit status {done.returncode}\n$ {shown}\n{done.stdout}{done.stderr}")
    return done


def run_shell(what, script, cwd, env, expect_success=True):
    """Runs lines of shell as they are written, in bash, stopping at the first that fails."""
    return run(what, ["bash", "-ec", script], cwd, env, expect_success)
