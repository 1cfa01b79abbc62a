"""Particle paths through a mesh: positions step after step, each step about
one simplex long, for the benchmarks that locate moving particles with the
previous step's simplex as a hint.

Each particle starts at a uniform random point of the mesh's box, shrunk by a
margin so that it stays inside the hull of the random vertices, and heads in a
random direction that turns a little at every step (Gaussian noise added to
the unit direction, renormalised); it reflects off the shrunk box. The step
length is a fraction of the side of a cube of the mean simplex's volume,
(box volume / simplices)^(1/dim), chosen so that a step crosses about one face
on average on a Delaunay mesh of uniform random points (measured there: 0.96
in 2-D, 1.04 in 3-D; about a third of the steps stay in their simplex).

    >>> paths = particle_paths(points, 200_000, particles=1000, steps=50, seed=1)
    >>> paths.shape
    (50, 1000, 2)
"""

import numpy as np

# The fraction of the box's side kept clear at each face.
MARGIN = 0.05
# Standard deviation of the turn per step, added to the unit direction.
TURN = 0.2
# The step over the side of the mean simplex's cube, by dimension.
STEP_FRACTION = {2: 0.65, 3: 0.5}


def step_length(points, simplices):
    """The particles' step in a mesh of the points with `simplices` simplices."""
    points = np.asarray(points, dtype=np.float64)
    extent = points.max(axis=0) - points.min(axis=0)
    dim = points.shape[1]
    return STEP_FRACTION[dim] * float((np.prod(extent) / simplices) ** (1.0 / dim))


def particle_paths(points, simplices, particles, steps, seed):
    """Positions of `particles` particles at each of `steps` steps, shape
    (steps, particles, dim); `simplices` is the mesh's number of simplices,
    which sets the step length."""
    points = np.asarray(points, dtype=np.float64)
    dim = points.shape[1]
    low, high = points.min(axis=0), points.max(axis=0)
    low, high = low + MARGIN * (high - low), high - MARGIN * (high - low)
    rng = np.random.default_rng(seed)
    at = low + rng.random((particles, dim)) * (high - low)
    heading = _unit(rng.normal(size=(particles, dim)))
    length = step_length(points, simplices)
    paths = np.empty((steps, particles, dim))
    for step in range(steps):
        paths[step] = at
        heading = _unit(heading + TURN * rng.normal(size=(particles, dim)))
        at = at + length * heading
        below, above = at < low, at > high
        at = np.where(below, 2 * low - at, np.where(above, 2 * high - at, at))
        heading = np.where(below | above, -heading, heading)
    return paths


def _unit(v):
    return v / np.linalg.norm(v, axis=1, keepdims=True)
