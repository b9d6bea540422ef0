"""The exe's PE reader, which lives in tools/binread/pe.py with the readers of the other binary
formats; kept here so that the harness's layers import it as before."""
import os
import sys

_TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
if os.path.abspath(_TOOLS) not in map(os.path.abspath, sys.path):
    sys.path.insert(0, os.path.abspath(_TOOLS))

from binread.pe import (FIRMWARE_RESOURCE, RT_BITMAP, RT_DIALOG, RT_GROUP_ICON, RT_ICON,  # noqa: E402,F401
                        dialog, firmware_job, firmware_span, load, pefile, resource_spans, resources)
