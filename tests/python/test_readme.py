"""The README's Python script runs as shown and prints what the README says."""

import os
import pathlib
import re
import subprocess
import sys


def test_readme_script_prints_what_is_shown():
    readme = pathlib.Path(os.environ.get("CANDEV_README", pathlib.Path(__file__).parents[2] / "README.md")).read_text()
    section = readme[readme.index("## From Python"):]
    script, shown = re.search(r"```python\n(.*?)```\n\n(?:<!-- output -->\n)?```\n(.*?)```", section, re.S).groups()
    assert len(script.strip().splitlines()) == 10
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert done.stdout == shown
