#!/usr/bin/env python3
"""Checks that a program linked with the renamed llama.cpp archives defers
their constructors: its list velkor_llama_init is there, is plain data and
is not empty, and none of llama.cpp's constructors is left in the program's
own constructor list (.init_array), which the loader runs at every start,
and that list is the only one the loader is told of.

    deferred_constructors.py PROGRAM ARCHIVE...

ARCHIVE are the original llama.cpp archives (before renaming): the static
constructors they define are the ones that must be deferred.
"""
import re
import struct
import subprocess
import sys

DEFERRED = "velkor_llama_init"


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def sections(program):
    out = {}
    for line in run("readelf", "-S", "-W", program).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s+([0-9a-f]+)\s", line)
        if m:
            name, kind, addr, off, size = m.groups()
            out[name] = (kind, int(addr, 16), int(off, 16), int(size, 16))
    return out


def relative_addends(program):
    """Slot address -> addend of the program's R_*_RELATIVE relocations."""
    out = {}
    for line in run("readelf", "-r", "-W", program).splitlines():
        m = re.match(r"\s*([0-9a-f]+)\s+[0-9a-f]+\s+R_\w+_RELATIVE\s+([0-9a-f]+)\s*$", line)
        if m:
            out[int(m.group(1), 16)] = int(m.group(2), 16)
    return out


def slots(program, section, relocs):
    """The function addresses a pointer list holds once relocated."""
    _, addr, off, size = section
    with open(program, "rb") as f:
        f.seek(off)
        raw = f.read(size)
    values = []
    for i in range(size // 8):
        slot = addr + 8 * i
        values.append(relocs.get(slot, struct.unpack_from("<Q", raw, 8 * i)[0]))
    return values


def functions(path):
    """Address -> names of the functions a program defines."""
    out = {}
    for line in run("nm", "--defined-only", path).splitlines():
        parts = line.split(maxsplit=2)
        if len(parts) == 3 and parts[1] in "tT":
            out.setdefault(int(parts[0], 16), []).append(parts[2])
    return out


def archive_constructors(archives):
    names = set()
    for archive in archives:
        for line in run("nm", "--defined-only", archive).splitlines():
            parts = line.split(maxsplit=2)
            if len(parts) == 3 and parts[1] in "tT" and parts[2].startswith("_GLOBAL__sub_I_"):
                names.add(parts[2])
    return names


def main(program, archives):
    faults = []
    secs = sections(program)
    deferred = secs.get(DEFERRED)
    if deferred is None:
        print(f"{program}: no section {DEFERRED}: llama.cpp's constructors are not deferred "
              "(dropped by the linker, or the archives were not renamed)")
        return 1
    kind, _, _, size = deferred
    if kind != "PROGBITS":
        faults.append(f"section {DEFERRED} is of type {kind}, not plain data (PROGBITS)")
    if size == 0 or size % 8:
        faults.append(f"section {DEFERRED} holds {size} bytes, not a list of constructors")

    relocs = relative_addends(program)
    symbols = functions(program)
    deferred_slots = slots(program, deferred, relocs)
    deferred_names = set()
    for value in deferred_slots:
        if value not in symbols:
            faults.append(f"{DEFERRED} holds {value:#x}, which is no function of the program")
        else:
            deferred_names.update(symbols[value])

    llama = archive_constructors(archives) | deferred_names
    init = secs.get(".init_array")
    started = []
    if init is not None:
        for value in slots(program, init, relocs):
            if value in deferred_slots:
                started.append(f"{value:#x} (also in {DEFERRED})")
            started.extend(n for n in symbols.get(value, []) if n in llama)
    if started:
        faults.append("llama.cpp constructors run at start-up from .init_array: " + ", ".join(sorted(set(started))))

    # The loader runs the list the dynamic section names; a second entry
    # (a linker that kept the renamed list's type) replaces the first.
    named = [int(m.group(1), 16) for m in
             re.finditer(r"\(INIT_ARRAY\)\s+0x([0-9a-f]+)", run("readelf", "-d", "-W", program))]
    if named != ([init[1]] if init is not None else []):
        faults.append("the loader's constructor lists (INIT_ARRAY) are at "
                      + ", ".join(f"{a:#x}" for a in named) + ", not only at .init_array"
                      + (f" ({init[1]:#x})" if init is not None else ""))

    for fault in faults:
        print(f"{program}: {fault}")
    if not faults:
        print(f"{program}: {len(deferred_slots)} deferred constructors, "
              f"none of llama.cpp's among the {init[3] // 8 if init else 0} run at start-up")
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
