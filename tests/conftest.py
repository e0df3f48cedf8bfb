# Property tests draw the same examples on every run, so a test run is
# reproducible and CI never fails on a newly drawn case; set
# HYPOTHESIS_PROFILE=explore to search afresh (a failure found then is kept
# as an explicit @example beside the test).
import os

from hypothesis import settings

settings.register_profile("repeatable", derandomize=True, database=None)
settings.register_profile("explore", max_examples=2000)
settings.load_profile(os.environ.get("HYPOTHESIS_PROFILE", "repeatable"))
