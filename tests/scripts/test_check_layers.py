"""scripts/check-layers on trees made for each case: it passes the layering and names each
file that includes upwards, however the include is written and whatever the file's suffix."""

import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def check_layers(tmp_path, files):
    """Runs a copy of the script over a tree of `files` (path under src/ -> text) beside the
    repository's own list of layers; its exit status and the problems it printed."""
    (tmp_path / "scripts").mkdir()
    shutil.copy(ROOT / "scripts" / "check-layers", tmp_path / "scripts")
    (tmp_path / "src").mkdir()
    shutil.copy(ROOT / "src" / "layers.txt", tmp_path / "src")
    for name, text in files.items():
        path = tmp_path / "src" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    done = subprocess.run([sys.executable, str(tmp_path / "scripts" / "check-layers")], capture_output=True,
                          text=True, timeout=60)
    return done.returncode, done.stdout.splitlines()


HEADERS = {"base/bytes.hpp": "", "tcp/arp_cache.hpp": "", "bind/transport.hpp": "", "py/ref.hpp": "",
           "usb/usb_match.hpp": "", "net/ip_address.hpp": ""}

PASSING = {
    "a header of a lower layer": {"net/x.cpp": '#include "base/bytes.hpp"\n'},
    "angled, a lower layer": {"tcp/x.cpp": "#include <net/ip_address.hpp>\n"},
    "its own folder, beside it": {"tcp/x.cpp": '#include "arp_cache.hpp"\n'},
    "a system header named like a layer's folder": {"platform/x.cpp": "#include <net/if.h>\n#include <py/none.h>\n"},
    "a commented-out include": {"net/x.hpp": '// #include "tcp/arp_cache.hpp"\n'},
}

def upward(where, included):
    return f"{where}: {where.split('/')[0]} includes {included}, which is not below it"


FAILING = {
    "quoted upward": ({"net/x.cpp": '#include "tcp/arp_cache.hpp"\n'}, upward("net/x.cpp", "tcp/arp_cache.hpp")),
    "angled upward": ({"net/x.cpp": "#include <tcp/arp_cache.hpp>\n"}, upward("net/x.cpp", "tcp/arp_cache.hpp")),
    "an engine includes the classes": ({"tcp/x.cpp": "#include <bind/transport.hpp>\n"},
                                       upward("tcp/x.cpp", "bind/transport.hpp")),
    "engines side by side": ({"serial/x.hpp": '#include "usb/usb_match.hpp"\n'},
                             upward("serial/x.hpp", "usb/usb_match.hpp")),
    "from a .h file": ({"runtime/x.h": '#  include "py/ref.hpp"\n'}, upward("runtime/x.h", "py/ref.hpp")),
    "from an .ipp file": ({"net/x.ipp": "#include <tcp/arp_cache.hpp>\n"}, upward("net/x.ipp", "tcp/arp_cache.hpp")),
    "a header of src/ that shadows a system one": ({"net/if.h": "", "base/x.cpp": "#include <net/if.h>\n"},
                                                    upward("base/x.cpp", "net/if.h")),
    "back up out of its folder": ({"net/x.cpp": '#include "../tcp/arp_cache.hpp"\n'},
                                  upward("net/x.cpp", "tcp/arp_cache.hpp")),
    "a folder that is no layer": ({"extra/x.hpp": ""}, "extra/x.hpp: not in a layer's folder"),
    "a file outside every folder": ({"x.hpp": ""}, "x.hpp: not in a layer's folder"),
    "a quoted header that is not there": ({"net/x.cpp": '#include "tcp/gone.hpp"\n'},
                                          'net/x.cpp: includes "tcp/gone.hpp", which is no file under src/'),
}


@pytest.mark.parametrize("files", PASSING.values(), ids=PASSING.keys())
def test_includes_within_the_layering_pass(tmp_path, files):
    assert check_layers(tmp_path, {**HEADERS, **files}) == (0, [])


@pytest.mark.parametrize("files, problem", FAILING.values(), ids=FAILING.keys())
def test_each_include_out_of_the_layering_is_named(tmp_path, files, problem):
    assert check_layers(tmp_path, {**HEADERS, **files}) == (1, [problem])


def test_the_repository_keeps_its_layering():
    done = subprocess.run([sys.executable, str(ROOT / "scripts" / "check-layers")], capture_output=True, text=True,
                          timeout=60)
    assert (done.returncode, done.stdout) == (0, "")
