"""What the README says of batches, against the module: its example runs
four accelerograms and three combinations one after the other, on threads
and on a pool of spawned processes, building the model in each worker, and
checks that every number (whole histories included) is the same, bit for
bit. It runs as the script it is, where the pool's workers find its
functions."""
import os
import pathlib
import re
import subprocess
import sys

README = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text(encoding="utf-8")


def test_the_readme_batch_example_gives_the_serial_numbers_on_threads_and_processes(tmp_path):
    section = README.split("### Batches: records and combinations side by side", 1)[1].split("\n## ", 1)[0]
    (code,) = re.findall(r"```python\n(.*?)```", section, re.S)
    script = tmp_path / "batch.py"
    script.write_text(code, encoding="utf-8")
    out = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120,
                         cwd=tmp_path, env=dict(os.environ))
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout == "same numbers on 4 records and 3 combinations\n"
