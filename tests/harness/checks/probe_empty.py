"""A module for check_runner.py with no tests in it: run.py must fail it, never pass it or call it
Not Run."""
