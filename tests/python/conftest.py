import os
import subprocess
import sys

import pytest


def run_python(code, env=None, timeout=60):
    """Runs `code` in a fresh interpreter that imports zelkor from the build tree."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([sys.executable, "-c", code], env=full_env, capture_output=True, text=True,
                          timeout=timeout)


@pytest.fixture
def python():
    return run_python
