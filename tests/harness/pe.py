"""Reading the built exe (its resources, the embedded firmware job): tools/binread/pe.py, with the
readers of the other binary formats; re-exported here so that the harness's layers import it as
the other layers."""
import os
import sys

_TOOLS = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
if _TOOLS not in map(os.path.abspath, sys.path):
    sys.path.insert(0, _TOOLS)

from binread.pe import firmware_job, firmware_span, load, resources  # noqa: E402

__all__ = ["firmware_job", "firmware_span", "load", "resources"]
