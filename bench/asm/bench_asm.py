#!/usr/bin/env python3
"""Assembler throughput: kasm88 against sdas8051 on sources of the same shape, and kasm57.

Generates KOR8 and 8051 sources of 25k, 50k and 100k lines (every instruction form,
macros, 40 % of the instructions referencing labels, a label every 13th line, fewer than
8000 symbols, sections under 60 KB, relative jumps in range and inside their section),
assembles each with object and list output, and prints lines per second and peak memory.
When kasm57 is given, a KOR4 source of the same length and shape is assembled as well; it
keeps the KOR4 limits: sections under 16 KB, relative jumps only inside a macro (short
backward loops), absolute jumps and calls within their 16 KB reach.
Fails unless every assembler exits 0 without errors.
"""
import os
import re
import random
import subprocess
import sys
import tempfile
import time

KOR8_PLAIN = [
    "nop", "ccf", "rcf", "scf", "di", "ei",
    "ld r1, r2", "ld r3, 20H", "ld 21H, r4", "ld r5, #12H", "ld 22H, #34H", "ld r6, @r7",
    "ld @r8, r9", "ld 23H, 24H", "ld r1, @25H", "ld 26H, @r2", "ld @r3, #5", "ld @27H, r4",
    "ld 28H, @29H", "ld r1, #5[r2]", "ld #6[r3], r4",
    "add r1, r2", "adc r3, @r4", "sub 20H, 21H", "sbc 22H, @23H", "and r5, #0FH", "or 24H, #1",
    "xor r6, r7", "cp r8, #3", "tcm r9, @r10", "tm 25H, #80H", "add r1, 20H", "sub 21H, r2",
    "inc r1", "inc 20H", "inc @r2", "dec r3", "dec @21H", "clr r4", "com 22H", "rl r5", "rlc @r6",
    "rr 23H", "rrc r7", "sra r8", "swap 24H", "push 25H", "pop r9", "da r10",
    "incw rr2", "decw 20H",
    "band r1, r2.3", "bor r1, 20H.4", "bxor r2.1, r3", "ldb r4, 21H.5", "ldb r5.6, r6", "bcp r7, r8.7",
    "bitc r1.2", "bitr r2.3", "bits r3.4",
    "jp @rr4", "call @rr6", "call #20H",
    "ldc r1, @rr2", "ldc @rr4, r3", "ldc r5, #5[rr6]", "ldc #7[rr8], r9", "ldc r1, #1000H[rr2]",
    "ldc #2000H[rr4], r3", "lde r1, @rr2", "lde @rr4, r3", "ldcd r1, @rr2", "ldci r3, @rr4",
    "ldcpd @rr6, r5", "ldcpi @rr8, r7", "lded r1, @rr2", "ldei r3, @rr4", "ldepd @rr6, r5", "ldepi @rr8, r7",
    "ldw rr2, rr4", "ldw 20H, 22H", "ldw rr6, @r8", "ldw rr10, #1234H",
    "mult rr2, r4", "mult rr6, @r8", "div rr2, #5", "div 20H, 22H",
    "pushud @r1, r2", "pushui @20H, 21H", "popud r3, @r4", "popui 22H, @23H",
    "srp #0C0H", "srp0 #0C8H", "srp1 #0D0H",
]
# {L} a label anywhere, {R} the last label of the current section (relative forms)
KOR8_REF = [
    "jp {L}", "jp c, {L}", "jp nz, {L}", "call {L}", "jr {R}", "jr z, {R}", "djnz r1, {R}",
    "btjrf {R}, r2.3", "btjrt {R}, r4.5", "cpije r1, @r2, {R}", "cpijne r3, @r4, {R}",
    "ldc r1, {L}", "ldc {L}, r2", "lde r3, {L}", "ld r1, #<{L}", "ld r2, #>{L}", "ldw rr2, #{L}",
    "ldc r5, #{L}[rr6]", "ld r1, #{L}+2",
]

KOR4_PLAIN = [
    "scf", "rcf", "ccf", "ei", "di", "nop", "smb 5", "srb 3", "cpse H, #5", "cpse @HL, #7",
    "cpse A, Y", "cpse A, @HL", "cpse EA, @HL", "cpse EA, WX", "jr @WX", "jr @EA", "ret",
    "xch A, 20H", "xch A, E", "xch A, @HL", "xch A, @WX", "xch A, @WL", "xch EA, 30H",
    "xch EA, YZ", "xch EA, @HL", "xchi A, @HL", "xchd A, @HL", "ld A, #3", "ld A, #-8",
    "ld A, @HL", "ld A, @WX", "ld A, @WL", "ld A, 20H", "ld A, Z", "ld H, #9", "ld EA, #12H",
    "ld HL, #12H", "ld YZ, #0FFFH", "ld 20H, A", "ld L, A", "ld EA, @HL", "ld EA, 20H", "ld EA, WX",
    "ld @HL, A", "ld 20H, EA", "ld HL, EA", "ld @HL, EA", "ldi A, @HL", "ldd A, @HL", "ldc EA, @WX",
    "ldc EA, @EA", "rrc A", "push HL", "push SB", "pop WX", "pop SB", "and A, #5", "and A, @HL",
    "and EA, HL", "and WX, EA", "or A, #5", "or A, @HL", "or EA, YZ", "or HL, EA", "xor A, #0EH",
    "xor A, @HL", "xor EA, WX", "xor YZ, EA", "com A", "adc A, @HL", "adc EA, HL", "adc WX, EA",
    "ads A, #5", "ads EA, #12H", "ads A, @HL", "ads EA, YZ", "ads HL, EA", "sbc A, @HL", "sbc EA, HL",
    "sbc WX, EA", "sbs A, @HL", "sbs EA, WX", "sbs YZ, EA", "decs Y", "decs HL", "incs X", "incs 20H",
    "incs @HL", "incs WX", "btst C", "btst 20H.1", "btst 0FC4H.@L", "btst @L.2", "btsf 20H.3",
    "btsf 0FFCH.@Y", "btsf @E.0", "btstz 0FC8H.@E", "btstz @H.1", "bits 20H.2", "bits 0FC0H.@X",
    "bits @W.3", "bitr 21H.0", "bitr 0FC0H.@Z", "bitr @Y.1", "band C, 0FC0H.@L", "band C, @X.3",
    "bor C, 0FFCH.@Y", "bor C, @L.1", "bxor C, 0FC4H.@H", "bxor C, @W.0", "ldb 0FC4H.@L, C",
    "ldb @Z.1, C", "ldb C, 0FC4H.@L", "ldb C, @E.2", "ld E, #0FH", "calls 100H", "jp 100H",
]
KOR4_REF = ["jp {L}", "call {L}", "ljp {L}", "lcall {L}"]

I8051_PLAIN = [
    "nop", "clr c", "setb c", "cpl c", "mov a, r1", "mov r2, a", "mov a, #5", "mov 0x30, a",
    "mov a, 0x31", "mov 0x32, #7", "mov @r0, a", "mov a, @r1", "add a, r3", "addc a, #2", "subb a, 0x33",
    "anl a, #0x0f", "orl 0x34, a", "xrl a, @r0", "inc r4", "dec 0x35", "inc dptr", "rl a", "rlc a",
    "rr a", "rrc a", "swap a", "push 0x36", "pop 0x37", "mul ab", "div ab", "da a", "xch a, r5",
    "movx a, @dptr", "movc a, @a+dptr", "mov c, 0x03", "anl c, 0x09", "setb 0x14", "clr 0x1d",
    "cpl 0x26", "mov 0x2f, c", "ret", "cjne a, #3, .+3",
]
I8051_REF = [
    "ljmp {L}", "lcall {L}", "ajmp {R}", "mov dptr, #{L}", "mov a, #<{L}", "mov a, #>{L}",
    "sjmp {R}", "jz {R}", "jnz {R}", "djnz r1, {R}", "cjne a, #5, {R}", "jc {R}", "jnb 0x01, {R}",
]


RUNS = 15


def generate(kind, n, path):
    rnd = random.Random(42)
    out = []
    if kind == "kor4":
        return generate_kor4(n, path)
    kor = kind == "kor8"
    if kor:
        out += ["twice\tmacro a, b", "\tld a, #b", "\tadd a, #b", "\tendm",
                "spin\tmacro r", "\tld r, #10", "wait:\tdjnz r, wait", "\tendm"]
        nsec = (n + 19999) // 20000
        for k in range(nsec):
            out.append("S%d\tsection" % k)
    else:
        out += ["\t.module bench", "\t.macro twice x, y", "\tmov a, #y", "\tadd a, #y", "\t.endm",
                "\t.macro spin r, ?lab", "\tmov r, #10", "lab:\tdjnz r, lab", "\t.endm"]
    labels = []
    last_in_section = None
    section = -1
    spins = 0
    plain = KOR8_PLAIN if kor else I8051_PLAIN
    refs = KOR8_REF if kor else I8051_REF
    pi = 0
    while len(out) < n - 1:
        i = len(out)
        if i // 20000 != section:
            section = i // 20000
            out.append(("\tS%d" % section) if kor else ("\t.area CSEG%d (REL,CON)" % section))
            last_in_section = None
            continue
        label = ""
        if i % 13 == 0:
            name = "L%d" % i
            label = name + ":"
            labels.append(name)
            last_in_section = name
        r = rnd.random()
        if r < 0.04:
            stmt = "twice r1, %d" % (i % 200) if kor else "twice r1, %d" % (i % 200)
            if not kor:
                stmt = "twice 0, %d" % (i % 200)
        elif r < 0.045 and spins < 150:
            spins += 1
            stmt = "spin r3" if kor else "spin r3"
        elif r < 0.08:
            stmt = ("db 1, 2, 3, 4" if kor else ".db 1, 2, 3, 4") if r < 0.06 else (
                ("dw " if kor else ".dw ") + (labels[rnd.randrange(len(labels))] if labels else "0"))
        elif r < 0.08 + 0.92 * 0.4:
            t = refs[rnd.randrange(len(refs))]
            near = last_in_section or ("$" if kor else ".")
            far = labels[rnd.randrange(len(labels))] if labels else near
            if far == "$" or far == ".":
                far = "0"
            stmt = t.replace("{L}", far).replace("{R}", near)
            if not kor and near == "." and "{R}" in t:
                stmt = "nop"
        else:
            stmt = plain[pi % len(plain)]
            pi += 1
        if label and not kor and stmt.startswith("spin"):
            stmt = "nop"  # keep the reusable-label scope simple for the 8051 side
        out.append(label + "\t" + stmt)
    out.append("\tend" if kor else "")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    return len(out)


def generate_kor4(n, path):
    # Same shape as the KOR8 source; a new section every 4000 lines keeps each one under
    # 16 KB (at most 3 bytes a line; a macro call is 4 bytes), so every jp/call target
    # (a section offset) lies in 0..3FFFH.
    rnd = random.Random(42)
    per_section = 4000
    out = ["twice\tmacro a", "\tld A, #a", "\tads A, #a", "\tendm",
           "spin\tmacro", "\tld Y, #9", "wait:\tdecs Y", "\tjr wait", "\tendm"]
    nsec = (n + per_section - 1) // per_section
    for k in range(nsec):
        out.append("S%d\tsection" % k)
    labels = []
    section = -1
    spins = 0
    pi = 0
    while len(out) < n - 1:
        i = len(out)
        if i // per_section != section:
            section = i // per_section
            out.append("\tS%d" % section)
            continue
        label = ""
        if i % 13 == 0:
            name = "L%d" % i
            label = name + ":"
            labels.append(name)
        r = rnd.random()
        if r < 0.04:
            stmt = "twice %d" % (i % 8)
        elif r < 0.045 and spins < 150:
            spins += 1
            stmt = "spin"
        elif r < 0.08:
            stmt = "db 1, 2, 3" if r < 0.06 else ("dw " + (labels[rnd.randrange(len(labels))] if labels else "0"))
        elif r < 0.08 + 0.92 * 0.4 and labels:
            stmt = KOR4_REF[rnd.randrange(len(KOR4_REF))].replace("{L}", labels[rnd.randrange(len(labels))])
        else:
            stmt = KOR4_PLAIN[pi % len(KOR4_PLAIN)]
            pi += 1
        out.append(label + "\t" + stmt)
    out.append("\tend")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")
    return len(out)


def measure_memory(cmd, cwd):
    # One run under GNU time for the child's own peak resident set (a fork of this
    # interpreter would carry the interpreter's pages into the figure) and for the
    # assembler's messages.
    rss = os.path.join(cwd, "rss.txt")
    p = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss] + cmd, cwd=cwd,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = p.stdout.read()
    p.stdout.close()
    rc = p.wait()
    with open(rss) as f:
        kb = f.read().strip().splitlines()[-1].split()[0]
    return int(kb) / 1024.0, rc, out.decode("latin-1")


def measure_time(cmd):
    # The assembler alone: spawned straight from here (no wrapper whose own start would
    # count), CPU time from wait4 on it in microseconds, wall clock around spawn and wait.
    devnull = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0), (os.POSIX_SPAWN_DUP2, 1, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(cmd[0], cmd, os.environ, file_actions=devnull)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    cpu = max(usage.ru_utime + usage.ru_stime, 0.0005)
    return elapsed, cpu, os.waitstatus_to_exitcode(status)


def main():
    kasm = sys.argv[1]
    sdas = sys.argv[2] if len(sys.argv) > 2 else "sdas8051"
    kasm57 = sys.argv[3] if len(sys.argv) > 3 else None
    kinds = ("kor8", "8051", "kor4") if kasm57 else ("kor8", "8051")
    names = {"kor8": "kasm88", "8051": "sdas8051", "kor4": "kasm57"}
    sizes = [25000, 50000, 100000]
    ok = True
    with tempfile.TemporaryDirectory() as d:
        print("%-10s %8s %10s %12s %10s %14s %10s" % ("assembler", "lines", "seconds", "lines/s", "CPU s",
                                                   "lines/CPU s", "peak MB"))
        rates = {}
        jobs = []
        for n in sizes:
            for kind in kinds:
                src = os.path.join(d, "b%d%s.%s" % (n, kind, "asm" if kind == "8051" else "src"))
                lines = generate(kind, n, src)
                cmd = {"kor8": [kasm, src], "8051": [sdas, "-los", src], "kor4": [kasm57 or "", src]}[kind]
                jobs.append({"n": n, "kind": kind, "lines": lines, "cmd": cmd, "best": None, "cpu": None})
        # Best of several rounds, every job once per round: the machine is shared, and a
        # passing disturbance then touches all the assemblers alike rather than one of them.
        for j in jobs:
            j["mb"], j["rc"], j["text"] = measure_memory(j["cmd"], d)
        for _ in range(RUNS):
            for j in jobs:
                if j["rc"] != 0:
                    continue
                secs, cpu, rc = measure_time(j["cmd"])
                j["best"] = secs if j["best"] is None else min(j["best"], secs)
                j["cpu"] = cpu if j["cpu"] is None else min(j["cpu"], cpu)
                if rc != 0:
                    j["rc"] = rc
        for j in jobs:
            name = names[j["kind"]]
            lines, mb, rc, text = j["lines"], j["mb"], j["rc"], j["text"]
            bad = rc != 0 or re.search(r" Error \d+ : |Error:", text) is not None
            if bad:
                ok = False
                print("%s failed (exit %d):\n%s" % (name, rc, text[-2000:]))
                continue
            secs, cpu = j["best"], j["cpu"]
            rates[(name, j["n"])] = (lines / secs, lines / cpu)
            print("%-10s %8d %10.3f %12.0f %10.4f %14.0f %10.1f" % (name, lines, secs, lines / secs, cpu,
                                                                   lines / cpu, mb))
        if not ok:
            sys.exit(1)
        for n in sizes:
            k, s8 = rates[("kasm88", n)], rates[("sdas8051", n)]
            print("kasm88/sdas8051 at %6d lines: %.2fx (wall clock), %.2fx (CPU time)" % (n, k[0] / s8[0],
                                                                                       k[1] / s8[1]))
            if kasm57:
                k4 = rates[("kasm57", n)]
                print("kasm57/sdas8051 at %6d lines: %.2fx (wall clock), %.2fx (CPU time)" % (
                    n, k4[0] / s8[0], k4[1] / s8[1]))
    if not ok:
        sys.exit(1)


if __name__ == "__main__":
    main()
