"""Prints where the running Python's packages go below an install prefix.

Used by CMake: `python3 dist_packages.py PREFIX` prints a path relative to
PREFIX. Debian's Python installs into lib/python3/dist-packages below /usr and
into lib/python3.X/dist-packages below /usr/local (its default "posix_local"
scheme); any other prefix gets the /usr/local layout, which that Python also
searches once the prefix is on PYTHONPATH. A Python without Debian's schemes
gets its own "posix_prefix" layout.
"""
import os
import sys
import sysconfig


def platlib(scheme, base):
    return sysconfig.get_path("platlib", scheme, vars={"platbase": base, "base": base})


def relative_dir(prefix):
    prefix = os.path.normpath(prefix)
    schemes = sysconfig.get_scheme_names()
    if prefix == "/usr" and "deb_system" in schemes:
        return os.path.relpath(platlib("deb_system", prefix), prefix)
    if "posix_local" in schemes:
        # posix_local is {platbase}/local/lib/python3.X/dist-packages.
        return os.path.relpath(platlib("posix_local", "/usr"), "/usr/local")
    return os.path.relpath(platlib("posix_prefix", prefix), prefix)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: dist_packages.py PREFIX")
    print(relative_dir(sys.argv[1]))
