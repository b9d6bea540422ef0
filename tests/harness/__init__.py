"""The test harness: what the end-to-end tests (tests/e2e), the tests of the scripts
(tests/scripts), the benchmark (bench/) and the exe checks share. Layers, bottom up:

  places     where the source tree, the built programs and the artifacts are
  procs      processes: what /proc says of them and of the machine, waiting, ending by PID,
             clean-up steps under a time budget
  net        a network namespace with only lo, and TCP listeners in it
  cups       one private cupsd in a namespace
  display    an Xvfb, screenshots
  wine       scripts/wine-env.sh called as a tool (prefixes, the environment, its paths)
  source     values read from src/ (control IDs, the dialog template, constants)
  pe         reading the built exe (resources, the embedded firmware job)
  pki        a throwaway code-signing CA
  uidriver   uidriver.exe, and the per-dialog helper over it
  stage      the base of a test set-up: directory, processes, logs, artifacts, stop(steps)
  rig        the exe's stage: flash.exe under Wine with CUPS, listeners and the UI driver
  scene      a person's machine: CUPS, a display with a window manager, scripts/run
  console    a stage for Windows console programs under Wine (the exe checks' probes)
  timestamps a stage of time-stamping servers in a namespace (the signed release checks)
  runner     how a program on stages ends: signals and the deadline on one path, the verdict
  run        the runner CTest calls for a module of stage tests

Its own checks are in tests/harness/checks."""
