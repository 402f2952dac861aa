#!/usr/bin/env python3
"""Asks systemd itself how it reads a service unit: `systemd-analyze verify`
loads the unit as the service manager would (and fails on a bad setting);
with debug logging it also dumps the loaded unit, whose ExecStart "Command
Line" is the argument vector systemd will start, re-quoted in its shell-like
form. That form is decoded here, and "$$" is turned into "$" as systemd does
when it expands the environment at start; a "$NAME" or "${NAME}" that it
would expand is reported as a complaint.

Input (standard input, JSON): {"unit": PATH}
Prints {"status": exit status of the verify run, "argv_hex": [hex of each
argument], "complaints": [lines of the verify output that name the unit file
with a line number]}.
"""
import json
import os
import re
import shutil
import subprocess
import sys

ESCAPES = {"a": 7, "b": 8, "f": 12, "n": 10, "r": 13, "t": 9, "v": 11}


def decode_command_line(line: bytes) -> list:
    args, i = [], 0
    while i < len(line):
        if line[i:i + 1] == b" ":
            i += 1
            continue
        word = bytearray()
        if line[i:i + 1] == b'"':
            i += 1
            while line[i:i + 1] != b'"':
                c = line[i:i + 1]
                if not c:
                    raise ValueError("unterminated quote in: %r" % line)
                if c == b"\\":
                    n = line[i + 1:i + 2]
                    if n.decode("latin-1") in ESCAPES:
                        word.append(ESCAPES[n.decode("latin-1")])
                        i += 2
                    elif n == b"x":
                        word.append(int(line[i + 2:i + 4], 16))
                        i += 4
                    elif n.isdigit():
                        word.append(int(line[i + 1:i + 4], 8))
                        i += 4
                    else:
                        word += n
                        i += 2
                else:
                    word += c
                    i += 1
            i += 1
        else:
            while i < len(line) and line[i:i + 1] != b" ":
                word += line[i:i + 1]
                i += 1
        args.append(bytes(word))
    return args


def expand_environment(arg: bytes, complaints: list) -> bytes:
    """What systemd does with "$" when it starts the command: "$$" is a
    dollar sign; "${NAME}" and "$NAME" would be replaced by the environment,
    which for the arguments under test is a fault, so it is reported."""
    out, i = bytearray(), 0
    while i < len(arg):
        if arg[i:i + 2] == b"$$":
            out += b"$"
            i += 2
        elif arg[i:i + 1] == b"$" and re.match(rb"[{A-Za-z_]", arg[i + 1:i + 2]):
            complaints.append("variable reference in argument: %r" % arg)
            out += b"$"
            i += 1
        else:
            out += arg[i:i + 1]
            i += 1
    return bytes(out)


def main() -> None:
    spec = json.load(sys.stdin)
    unit = spec["unit"]
    tool = shutil.which("systemd-analyze")
    if tool is None:
        print("systemd-analyze is not installed (package systemd)", file=sys.stderr)
        sys.exit(1)
    env = dict(os.environ, SYSTEMD_LOG_LEVEL="debug", SYSTEMD_LOG_COLOR="0")
    run = subprocess.run([tool, "verify", "--man=no", unit], capture_output=True, env=env)
    out = run.stdout + run.stderr
    argv = None
    lines = out.split(b"\n")
    for n, line in enumerate(lines):
        if line.strip() == b"-> ExecStart:" and n + 1 < len(lines):
            m = re.match(rb"\s*Command Line: (.*)$", lines[n + 1])
            if m:
                argv = decode_command_line(m.group(1))
                break
    name = os.path.basename(unit).encode()
    complaints = [l.decode("utf-8", "replace") for l in lines if re.search(re.escape(name) + rb":\d+:", l)]
    if argv is None:
        complaints.append("no ExecStart command line in the dump")
        print(out.decode("utf-8", "replace"), file=sys.stderr)
    argv = [expand_environment(a, complaints) for a in argv or []]
    print(json.dumps({"status": run.returncode, "argv_hex": [a.hex() for a in argv],
                      "complaints": complaints}))


main()
