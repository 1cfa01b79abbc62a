"""What may happen to a call while it runs: Ctrl-C (SIGINT), which ends the
call at its next call-back and raises KeyboardInterrupt, and a fork by another
thread, whose child must find the host free. The spin fixture module calls
back until a byte arrives on its stop pipe, and writes a byte to its started
pipe once it is under way, so that every step here waits for an event."""
import multiprocessing
import os
import signal
import sys
import threading

import pytest

import halbrin

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="POSIX signals and fork")

# Long enough that only a hang reaches it, however slow or loaded the machine.
HANG_SECONDS = 120


class Pipe:
    def __init__(self):
        self.read_end, self.write_end = os.pipe()

    def put(self):
        os.write(self.write_end, b"x")

    def close(self):
        os.close(self.read_end)
        os.close(self.write_end)


@pytest.fixture
def pipes():
    made = []

    def make():
        made.append(Pipe())
        return made[-1]
    yield make
    for p in made:
        p.close()


def _spin_once(pipes):
    stop = pipes()
    stop.put()
    return halbrin.call(-1, stop.read_end)[0][0, 0]


def _when_started(started, stop, action):
    """Runs action on a thread of its own once the spin call has written to
    started; returns a function that waits for the thread and tells whether
    the stop pipe had to end a call that hung."""
    hung = []
    returned = threading.Event()

    def watch():
        os.read(started.read_end, 1)
        action()
        if not returned.wait(HANG_SECONDS):
            hung.append(True)
            stop.put()
    watcher = threading.Thread(target=watch)
    watcher.start()

    def done():
        returned.set()
        watcher.join()
        return bool(hung)
    return done


def test_sigint_ends_a_call_on_the_main_thread(use_module, pipes):
    use_module("spin")
    started, stop = pipes(), pipes()
    done = _when_started(started, stop, lambda: os.kill(os.getpid(), signal.SIGINT))
    try:
        with pytest.raises(KeyboardInterrupt):
            halbrin.call(started.write_end, stop.read_end)
    finally:
        hung = done()
    assert not hung, "the call ran on after SIGINT until it was told to stop"
    # Python's own handling of SIGINT is back, and calls work as before.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    with pytest.raises(KeyboardInterrupt):
        signal.raise_signal(signal.SIGINT)
    assert _spin_once(pipes) == 1


def _call_on_worker(pipes):
    """Starts a spin call on a thread of its own and returns once the call is
    under way, with a function that stops it and returns its answer (None if
    it failed)."""
    started, stop = pipes(), pipes()
    answers = []
    worker = threading.Thread(
        target=lambda: answers.append(halbrin.call(started.write_end, stop.read_end)[0][0, 0]))
    worker.start()
    os.read(started.read_end, 1)

    def finish():
        stop.put()
        worker.join()
        return answers[0] if answers else None
    return finish


def test_sigint_leaves_a_call_on_another_thread_alone(use_module, pipes):
    # As without the module: KeyboardInterrupt in the main thread, and the
    # worker's call goes on until it is told to stop.
    use_module("spin")
    finish = _call_on_worker(pipes)
    try:
        with pytest.raises(KeyboardInterrupt):
            signal.raise_signal(signal.SIGINT)
    finally:
        rounds = finish()
    assert rounds is not None and rounds >= 1


def test_a_custom_sigint_handler_keeps_the_call_running(use_module, pipes):
    use_module("spin")
    started, stop = pipes(), pipes()
    seen = []
    previous = signal.signal(signal.SIGINT, lambda *_: seen.append(True))
    # The handler runs once the call returns, as it would without the module;
    # here the stop pipe ends the call after the signal was sent.
    done = _when_started(started, stop, lambda: (os.kill(os.getpid(), signal.SIGINT), stop.put()))
    try:
        rounds = halbrin.call(started.write_end, stop.read_end)[0][0, 0]
    finally:
        done()
        signal.signal(signal.SIGINT, previous)
    assert rounds >= 1 and seen


def _call_in_child():
    # A fresh stop pipe with its byte already there: one call-back.
    read_end, write_end = os.pipe()
    os.write(write_end, b"x")
    rounds = halbrin.call(-1, read_end)[0][0, 0]
    os._exit(0 if rounds == 1 else 1)


def test_forked_child_can_call_while_a_thread_of_the_parent_is_in_a_call(use_module, pipes):
    use_module("spin")
    finish = _call_on_worker(pipes)
    try:
        child = multiprocessing.get_context("fork").Process(target=_call_in_child)
        child.start()
        child.join(HANG_SECONDS)
        if child.exitcode is None:
            child.kill()
            child.join()
            pytest.fail("the child blocked on the host lock the parent's call holds")
        assert child.exitcode == 0
    finally:
        rounds = finish()
    assert rounds is not None and rounds >= 1
