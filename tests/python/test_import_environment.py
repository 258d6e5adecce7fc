"""What the import reads from the environment, each case in a fresh interpreter."""

import os

import pytest

# Prints the OS names of the runtime's threads: every thread but the main one.
THREAD_NAMES = """
import os, threading, zelkor
me = str(threading.get_native_id())
names = []
for tid in sorted(os.listdir("/proc/self/task")):
    if tid != me:
        with open(f"/proc/self/task/{tid}/comm", "rb") as f:
            names.append(f.read().rstrip(b"\\n").decode("utf-8", "replace"))
print(repr(names))
"""

DEFAULT_WORKERS = min(os.cpu_count(), 2)


def thread_names(python, env):
    result = python(THREAD_NAMES, env=env)
    assert result.returncode == 0, result.stderr
    return eval(result.stdout)


def clean_env(**values):
    env = {key: value for key, value in os.environ.items() if not key.startswith("ZELKOR_")}
    env.update(values)
    return env


@pytest.mark.parametrize("value,expected", [
    ("4", 4), ("+4", 4), ("0004", 4), ("1", 1),
    ("", DEFAULT_WORKERS), ("+", DEFAULT_WORKERS), ("-1", DEFAULT_WORKERS), (" 4", DEFAULT_WORKERS),
    ("4 ", DEFAULT_WORKERS), ("4x", DEFAULT_WORKERS), ("0x10", DEFAULT_WORKERS),
    (str(2**64), DEFAULT_WORKERS), (None, DEFAULT_WORKERS),
])
def test_worker_count_from_environment(python, value, expected):
    env = clean_env() if value is None else clean_env(ZELKOR_WORKER_THREADS=value)
    assert thread_names(python, env) == ["zelkor-worker"] * expected


@pytest.mark.parametrize("value,expected", [
    ("scanner", "scanner"),
    ("", ""),
    ("a-name-longer-than-fifteen", "a-name-longer-t"),
    # A two-byte character straddling the 15-byte limit is dropped whole.
    ("abcdefghijklmn\u00e9", "abcdefghijklmn"),
])
def test_thread_names_from_environment(python, value, expected):
    env = clean_env(ZELKOR_THREAD_NAME=value, ZELKOR_WORKER_THREADS="3")
    assert thread_names(python, env) == [expected] * 3


def test_zero_workers_fail_the_import_with_the_panic_exception(python):
    code = """
import sys
try:
    import zelkor
except Exception as e:
    print("caught by except Exception:", type(e).__name__)
except BaseException as e:
    print(type(e).__bases__ == (BaseException,), "zelkor" in sys.modules)
"""
    result = python(code, env=clean_env(ZELKOR_WORKER_THREADS="0"))
    assert result.returncode == 0, result.stderr
    assert result.stdout == "True False\n"


def test_panic_exception_is_not_published():
    import zelkor
    for name in dir(zelkor):
        value = getattr(zelkor, name)
        assert not (isinstance(value, type) and issubclass(value, BaseException)), name


def test_failed_runtime_build_then_retry(python):
    code = """
import os, sys
os.environ["ZELKOR_WORKER_THREADS"] = str(10**13)
try:
    import zelkor
except RuntimeError as e:
    print("error:", e)
os.environ["ZELKOR_WORKER_THREADS"] = "3"
import zelkor
first = zelkor
threads = len(os.listdir("/proc/self/task"))
del sys.modules["zelkor"]
os.environ["ZELKOR_WORKER_THREADS"] = "5"
import zelkor
assert zelkor is not first
assert zelkor.DeviceMatch is first.DeviceMatch and zelkor.Transport.Tcp is first.Transport.Tcp
assert zelkor.__all__ == first.__all__
print("threads", threads, len(os.listdir("/proc/self/task")))
"""
    result = python(code, env=clean_env(), timeout=120)
    assert result.returncode == 0, result.stderr
    error, threads = result.stdout.splitlines()
    assert error.startswith("error: ") and error.endswith(")") and "(os error " in error
    _, before, after = threads.split()
    assert before == after == "4"  # the main thread and three workers; the second import started none


def test_hash_is_the_same_in_every_process(python):
    # The published hash values are those of this exact address text; nothing is sent to it.
    code = """
import zelkor
m = zelkor.DeviceMatch(zelkor.Transport.Tcp, "10.0.0.5:80")
print(hash(m), hash(zelkor.DeviceMatch(zelkor.Transport.Tcp, "10.0.0.5:80", b"")))
"""
    outputs = {python(code, env={"PYTHONHASHSEED": seed}).stdout for seed in ("1", "2", "random")}
    assert outputs == {"8572554414207841321 2832075624149440476\n"}


def test_second_interpreter_refuses_the_import(python):
    code = """
import sys
try:
    import _interpreters as interpreters
    interp = interpreters.create("legacy")  # an isolated one would refuse before our check
except ImportError:
    import _xxsubinterpreters as interpreters
    interp = interpreters.create()
script = "import zelkor"
try:
    result = interpreters.run_string(interp, script)
except Exception as e:
    print(type(e).__name__, e)
else:
    print(result)
"""
    result = python(code, env=clean_env())
    assert result.returncode == 0, result.stderr
    assert "ImportError" in result.stdout
    assert "main interpreter" in result.stdout
