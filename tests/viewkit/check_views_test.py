#!/usr/bin/env python3
"""The view kit's check finds every planted fault in its fixture and nothing else: each line the
check must name ends in "planted", and it must name no other. The faults are in view bodies and,
for the string-table keys, in C++ too."""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-views")
FIXTURE = os.path.join(HERE, "fixture", "planted")


def main():
    run = subprocess.run([sys.executable, CHECK, "--root", FIXTURE], capture_output=True, text=True)
    reported = set()
    for line in run.stdout.splitlines():
        m = re.match(r"(.+\.(?:qml|cpp)):(\d+): ", line)
        if m:
            reported.add((os.path.basename(m.group(1)), int(m.group(2))))
    planted = set()
    for dirpath, _, files in os.walk(FIXTURE):
        for name in files:
            if name.endswith((".qml", ".cpp")):
                with open(os.path.join(dirpath, name), encoding="utf-8") as f:
                    for lineno, line in enumerate(f, 1):
                        if line.rstrip().endswith("// planted"):
                            planted.add((name, lineno))
    failures = []
    if run.returncode == 0:
        failures.append("the check passed a fixture with planted faults")
    failures += [f"not found: {name}:{lineno}" for name, lineno in sorted(planted - reported)]
    failures += [f"named without a fault: {name}:{lineno}" for name, lineno in sorted(reported - planted)]
    for failure in failures:
        print(failure)
    if failures:
        print(run.stdout)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
