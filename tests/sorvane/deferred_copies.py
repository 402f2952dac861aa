#!/usr/bin/env python3
"""Checks the step that makes the renamed copies of llama.cpp's archives
(cmake/VelkorDeferConstructors.cmake) on two small prefixes of its own.

    deferred_copies.py CMAKE SCRIPT CXX OBJCOPY READELF

- A copy follows the archive the build names, whichever is newer: going
  back to an older prefix, or an older archive put back at the same path,
  makes the copy again; an unchanged archive leaves the copy untouched.
- A tool that leaves the renamed lists as constructor lists (or does not
  rename them) stops the step with a message, and leaves no copy to link.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

RENAME = ".init_array=velkor_llama_init,alloc,load,contents,data"


def main(cmake, script, cxx, objcopy, readelf):
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print("FAIL:", what)

    with tempfile.TemporaryDirectory() as tmp:
        def archive(label, mtime):
            lib = os.path.join(tmp, label, "lib")
            os.makedirs(lib)
            src = os.path.join(tmp, label, "table.cpp")
            with open(src, "w") as f:
                f.write(f'#include <string>\nextern const char prefix_label[] = "made-by-{label}";\n'
                        "std::string table = prefix_label;\n")
            obj = os.path.join(tmp, label, "table.o")
            subprocess.run([cxx, "-c", "-fPIC", "-O1", src, "-o", obj], check=True)
            path = os.path.join(lib, "libllama.a")
            subprocess.run(["ar", "rcs", path, obj], check=True)
            os.utime(path, (mtime, mtime))
            return path

        def defer(arc, tool=objcopy):
            return subprocess.run(
                [cmake, f"-DOBJCOPY={tool}", f"-DREADELF={readelf}", f"-DARCHIVE={arc}",
                 f"-DCOPY={copy}", f"-DRENAME={RENAME}", "-P", script],
                capture_output=True, text=True)

        def made_from():
            with open(copy, "rb") as f:
                data = f.read()
            return [label for label in ("new", "old") if f"made-by-{label}".encode() in data]

        def section_types():
            out = subprocess.run([readelf, "-S", "-W", copy], check=True, capture_output=True, text=True).stdout
            return {m.group(2) for m in re.finditer(r"\]\s+(velkor_llama_init)\s+(\S+)", out)}

        now = 1_800_000_000
        newer = archive("new", now)
        older = archive("old", now - 86400)
        copy = os.path.join(tmp, "deferred", "libllama.a")
        os.makedirs(os.path.dirname(copy))

        # Newer prefix first, then an older one: the copy follows the archive named.
        r = defer(newer)
        check(r.returncode == 0, f"copy of the newer archive: {r.stderr}")
        check(made_from() == ["new"], "copy holds the newer archive")
        check(section_types() == {"PROGBITS"}, f"renamed list is plain data: {section_types()}")
        first = os.stat(copy).st_mtime_ns
        r = defer(newer)
        check(r.returncode == 0 and os.stat(copy).st_mtime_ns == first, "unchanged archive leaves the copy alone")
        r = defer(older)
        check(r.returncode == 0 and made_from() == ["old"], "older prefix: copy made again from it")

        # An older archive put back at the same path.
        shutil.copy2(newer, os.path.join(tmp, "new", "lib", "libllama.new"))
        r = defer(newer)
        check(r.returncode == 0 and made_from() == ["new"], "back to the newer archive")
        shutil.copy2(older, newer)
        r = defer(newer)
        check(r.returncode == 0 and made_from() == ["old"], "older archive at the same path: copy made again")

        # Tools that do not make plain data stop the step, and no copy is left.
        fake = os.path.join(tmp, "objcopy-that-keeps")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\ncp "$3" "$4"\n')
        os.chmod(fake, 0o755)
        tools = [(fake, "kept the name .init_array")]
        llvm = shutil.which("llvm-objcopy") or shutil.which("llvm-objcopy-14")
        if llvm:
            tools.append((llvm, None))
        for tool, message in tools:
            r = defer(older, tool)
            if r.returncode == 0:
                # A tool that does make plain data is fine.
                check(message is None and section_types() == {"PROGBITS"},
                      f"{tool}: copy accepted with lists of type {section_types()}")
            else:
                said = " ".join(r.stderr.split())
                check("made an unusable copy" in said and (message is None or message in said),
                      f"{tool}: message names the fault: {said}")
                check(not os.path.exists(copy), f"{tool}: no copy left to link")
                print(f"{os.path.basename(tool)}:", said)

    print("deferred copies:", "FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
