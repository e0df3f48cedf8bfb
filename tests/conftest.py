# Property tests draw the same examples on every run, so a test run is
# reproducible and CI never fails on a newly drawn case; set
# HYPOTHESIS_PROFILE=explore to search afresh (a failure found then is kept
# as an explicit @example beside the test).
import os

from hypothesis import settings

settings.register_profile("repeatable", derandomize=True, database=None)
settings.register_profile("explore", max_examples=2000)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "repeatable"))

# A shell without job control starts its background commands with Ctrl-C
# ignored, and an ignored signal stays ignored in every child: the child
# interpreters of the Ctrl-C tests would then never see the signal they are
# sent. Give this session (and so its children) Python's own handler back.
import signal

if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
