"""pip's build backend for the halbrin package (pyproject.toml): setuptools'
own, setuptools.build_meta, which runs setup.py, behind a check of what the
build needs (build_requirements.py), so that a Python or a machine without it
is told which Debian packages to install, and to use /usr/bin/python3,
before setuptools is even imported.
"""
import build_requirements

build_requirements.require()

from setuptools.build_meta import *  # noqa: E402,F401,F403  the hooks themselves
