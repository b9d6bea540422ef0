"""Where things are: the source tree, the built programs, the artifacts of failed tests."""
import os

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SRC = os.path.join(ROOT, "src")
WINDOWS = os.path.join(ROOT, "build", "windows")
# The flash.exe under test: the windows preset's, or the one run.py --exe names (through FLASH_EXE,
# set before anything of the harness is imported). Nothing else names it.
FLASH = os.path.abspath(os.environ.get("FLASH_EXE") or os.path.join(WINDOWS, "flash.exe"))
DRIVER = os.path.join(WINDOWS, "uidriver.exe")
ARTIFACTS = os.path.join(ROOT, "build", "host", "e2e-artifacts")
WINE_ENV = os.path.join(ROOT, "scripts", "wine-env.sh")
PATH = os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin")
