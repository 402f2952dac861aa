#!/usr/bin/env python3
"""Drives one velkor run through a pseudo-terminal with pexpect.

  wallet_pty.py SPEC_FILE

SPEC_FILE is JSON: {"argv": [...], "env": {...}, "steps": [[expect, send], ...]}.
Each step waits for the text `expect` (a plain string, not a pattern), then
types `send` followed by a line end. Afterwards the run is followed to its
end. Prints {"status": exit status, "output": everything printed, "missing":
the first expected text that never came, or null}.
"""
import json
import sys

import pexpect


def main() -> None:
    with open(sys.argv[1]) as f:
        spec = json.load(f)
    child = pexpect.spawn(spec["argv"][0], spec["argv"][1:], env=spec["env"], dimensions=(24, 200),
                          timeout=300, encoding="utf-8", codec_errors="replace")
    output = []
    child.logfile_read = type("Sink", (), {"write": lambda self, s: output.append(s), "flush": lambda self: None})()
    missing = None
    for expect, send in spec["steps"]:
        try:
            child.expect_exact(expect)
        except (pexpect.EOF, pexpect.TIMEOUT):
            missing = expect
            break
        child.sendline(send)
    try:
        child.expect(pexpect.EOF)
    except pexpect.TIMEOUT:
        child.terminate(force=True)
    child.close()
    print(json.dumps({"status": child.exitstatus, "output": "".join(output), "missing": missing}))


if __name__ == "__main__":
    main()
