"""Command-line arguments every e2e driver takes (ctest passes the executables' paths)."""
import argparse


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--panel", required=True, help="the panel built with the test-only trust")
    parser.add_argument("--release-panel", required=True, help="the release panel executable")
    return parser.parse_args()
