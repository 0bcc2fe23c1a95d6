#!/usr/bin/env python3
"""Basic blocks of KESTRANE's code that a kfuzz campaign reached.

    fuzz/coverage.py build/src/kestrane.elf COVERAGE_FILE...

Each COVERAGE_FILE is what `kfuzz --coverage-out` wrote (one hexadecimal
offset per line for every byte of code that ran); several are merged.  The
static blocks come from the disassembly of the ELF file's .text (16-bit code):
a block starts at a function, at a jump target and after every jump, call,
return or interrupt.  A block counts as reached when its first byte ran.
Prints "blocks reached / all blocks" and, with --missed, the blocks not
reached, by routine.
"""
import re
import subprocess
import sys


def blocks(elf):
    out = subprocess.run(["objdump", "-d", "-M", "i8086", "-j", ".text", elf],
                         capture_output=True, text=True, check=True).stdout
    insns, leaders, names = [], set(), {}
    current = None
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]+) <(.+)>:$", line)
        if m:
            current = m.group(2)
            leaders.add(int(m.group(1), 16))
            names[int(m.group(1), 16)] = current
            continue
        m = re.match(r"^\s+([0-9a-f]+):\t([0-9a-f ]+)\t(.*)$", line)
        if not m:
            continue
        addr, text = int(m.group(1), 16), m.group(3).strip()
        size = len(m.group(2).split())
        insns.append((addr, size, text, current))
    ends = ("j", "call", "ret", "lret", "iret", "int", "loop", "hlt")
    for addr, size, text, _ in insns:
        op = text.split()[0] if text else ""
        if op in ("data16", "addr16", "rep", "repz", "repnz", "cs", "ds", "es", "ss") and len(text.split()) > 1:
            op = text.split()[1]
        if op.startswith(ends):
            leaders.add(addr + size)
            t = re.search(r"\b([0-9a-f]+) <", text)
            if t and op.startswith(("j", "call", "loop")):
                leaders.add(int(t.group(1), 16))
    starts = sorted(a for a, _, _, _ in insns if a in leaders)
    owner = {a: f for a, _, _, f in insns}
    return starts, owner


def main():
    args = [a for a in sys.argv[1:] if a != "--missed"]
    if len(args) < 2:
        print(__doc__)
        return 2
    starts, owner = blocks(args[0])
    ran = set()
    for f in args[1:]:
        with open(f) as fh:
            ran.update(int(l, 16) for l in fh if l.strip())
    hit = [s for s in starts if s in ran]
    print(f"{len(hit)} / {len(starts)} basic blocks reached ({100.0 * len(hit) / max(1, len(starts)):.1f}%)")
    if "--missed" in sys.argv:
        missed = {}
        for s in starts:
            if s not in ran:
                missed.setdefault(owner.get(s, "?"), []).append(s)
        for f, v in sorted(missed.items(), key=lambda kv: -len(kv[1])):
            print(f"  {f}: {len(v)} ({', '.join(hex(x) for x in v[:8])})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
