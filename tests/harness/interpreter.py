"""The python3 the tests run under. Debian's python3-pefile and python3-jsonschema (installed by
scripts/deps test) are the system python3's; another python3 earlier in PATH (pyenv's, say) lacks
them. Each program that needs them calls system_python() first thing, before it imports what
needs them or changes directory, so that its arguments mean the same to the new run."""
import importlib.util
import os
import sys

SYSTEM = "/usr/bin/python3"


def system_python(*modules):
    """Returns when this interpreter has every module; otherwise runs this program again, with the
    same arguments, under the system's python3, or ends saying what is missing."""
    missing = [m for m in modules if importlib.util.find_spec(m) is None]
    if not missing:
        return
    if os.path.realpath(sys.executable) != os.path.realpath(SYSTEM) and os.path.exists(SYSTEM):
        sys.stdout.flush()
        sys.stderr.flush()
        os.execv(SYSTEM, [SYSTEM, os.path.abspath(sys.argv[0])] + sys.argv[1:])
    sys.exit("%s needs %s: scripts/deps test installs %s for %s" % (
        os.path.basename(sys.argv[0]), ", ".join(missing), ", ".join("python3-" + m for m in missing), SYSTEM))
