#!/usr/bin/env python3
"""Link-time benchmark of klink88 against sdld.

Generates N objects (with list files) that make a program of just under
60 KB, links them with klink88 (map, merged list, list patching), and links
an 8051 program of the same shape with sdld (map, listing update -u).
Prints the times and how they grow with the number of objects and of
relocations. Exits non-zero unless every tool exits 0 and klink88 prints
"Linking Status: Success.".
"""
import argparse
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile

OBJ_BYTES = 1200          # code bytes per object: 50 objects give 60000 bytes
STMT = 3                  # every statement is three bytes


def pad_name(s):
    b = s.encode()
    assert len(b) < 32
    return b + b"\0" * (32 - len(b))


def symbol(name, kind, section, value):
    return pad_name(name) + struct.pack("<IIIII", 0, kind, 0, section, value)


def make_object(path, index, count, reloc_share, relative_list=False):
    """Writes object `path` and its list file; returns nothing."""
    lst_path = path[:-2] + ".l" if relative_list else os.path.abspath(path[:-2] + ".l")
    stream = bytearray()
    stream += bytes([0x0A, len(lst_path) + 1]) + lst_path.encode() + b"\0"
    stream += bytes([0x20]) + struct.pack("<I", 0x10000)
    stream += bytes([0x04, 0])
    lines = ["heading of %s\n" % path]
    pos = len(lines[0])
    externs = []
    nstmt = OBJ_BYTES // STMT
    every = max(1, round(1 / reloc_share)) if reloc_share > 0 else 0
    for i in range(nstmt):
        addr = i * STMT
        relocated = every and i % every == 0
        if relocated and i % (2 * every) == 0:
            # call to a label of another object
            target = "f%d_%d" % ((index + 1 + i) % count, i % 8)
            if target not in externs:
                externs.append(target)
            code = bytes([0xF6, 0, 0])
            text = "\tcall %s" % target
        elif relocated:
            code = bytes([0x8D, (addr >> 8) & 0xFF, addr & 0xFF])
            text = "\tjp here%d" % i
        else:
            code = bytes([0xE6, 0xC0 + (i % 16), i & 0xFF])
            text = "\tld r%d, #%d" % (i % 16, i & 0xFF)
        line = "%5d  %04X   %02X %02X %02X   %s\n" % (i + 1, addr, code[0], code[1], code[2], text)
        addr_pos = pos + 7
        byte_pos = [pos + 14, pos + 17, pos + 20]
        stream += bytes([0x01, 3]) + code + bytes([0x10, 3, 0x10, 0, 0])
        if relocated and code[0] == 0xF6:
            stream += bytes([0x03]) + struct.pack("<IBI", 18, 1, externs.index(target))
        elif relocated:
            stream += bytes([0x02]) + struct.pack("<IBBB", 3, 1, 0, addr & 0xFF)
        stream += bytes([0x0C]) + struct.pack("<I", addr_pos)
        if relocated:
            stream += bytes([0x0B]) + struct.pack("<BI", 1, byte_pos[1])
            stream += bytes([0x0B]) + struct.pack("<BI", 2, byte_pos[2])
        stream += bytes([0x60])
        lines.append(line)
        pos += len(line)
    stream += bytes([0x71])
    with open(path[:-2] + ".l", "w") as f:
        f.write("".join(lines))

    sections = [("CODE", 3, OBJ_BYTES), ("DATA", 2, 0)]
    S = len(sections)
    head = bytearray(256)
    struct.pack_into("<I", head, 0, 0x5F000000)
    banner = b"KOR8 Assembler Ver. 2.15T(Win32)"
    head[4:4 + len(banner)] = banner
    head[4 + len(banner) + 1:4 + len(banner) + 6] = bytes([0x1A, 1, 2, 3, 0])
    sect = bytearray(struct.pack("<I", S))
    for no, (name, typ, size) in enumerate(sections):
        sect += pad_name(name) + struct.pack("<IIBBIIIIIII", 0, typ, no, 1 if size else 0,
                                             size, size, 0, size, 0, 0, 0)
    stream_at = 256 + len(sect)
    ext = bytearray(struct.pack("<I", len(externs)))
    for k, n in enumerate(externs):
        ext += symbol(n, 13, k, 0)
    pub = bytearray(struct.pack("<I", 8))
    for k in range(8):
        pub += symbol("f%d_%d" % (index, k), 0x8000 | 10, 0, k * 150)
    ext_at = stream_at + len(stream)
    pub_at = ext_at + len(ext)
    pub_end = pub_at + len(pub)
    total = pub_end + 5
    struct.pack_into("<HBBIIIIII", head, 96, 0x0801, 1, 0, 256, stream_at, ext_at, pub_at,
                     pub_end, total)
    with open(path, "wb") as f:
        f.write(head + sect + stream + ext + pub + b"\0\0\0\0\x7f")


def make_8051(path, index, count, reloc_share):
    every = max(1, round(1 / reloc_share)) if reloc_share > 0 else 0
    out = ["\t.module m%d\n" % index, "\t.area CSEG (CODE)\n"]
    for k in range(8):
        out.append("\t.globl f%d_%d\n" % (index, k))
    nstmt = OBJ_BYTES // STMT
    for i in range(nstmt):
        if i % 50 == 0 and i // 50 < 8:
            out.append("f%d_%d:\n" % (index, i // 50))
        out.append("here%d:\n" % i)
        relocated = every and i % every == 0
        if relocated and i % (2 * every) == 0:
            out.append("\tlcall f%d_%d\n" % ((index + 1 + i) % count, i % 8))
        elif relocated:
            out.append("\tljmp here%d\n" % i)
        else:
            out.append("\tmov %d,#%d\n" % (0x30 + i % 16, i & 0xFF))
    with open(path, "w") as f:
        f.write("".join(out))


def best_of(cmd, cwd, runs, check):
    """Best CPU time (user + system of the child) over `runs` runs: on a
    shared machine wall time mostly measures the other users."""
    best = None
    for _ in range(runs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        dt = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        check(p)
        best = dt if best is None else min(best, dt)
    return best


def fail(msg, p=None):
    print("FAILED: " + msg)
    if p is not None:
        print(p.stdout.decode(errors="replace")[-2000:])
    sys.exit(1)


def klink_case(klink, work, count, share, runs):
    d = tempfile.mkdtemp(prefix="k_%d_%d." % (count, int(share * 100)), dir=work)
    names = []
    for i in range(count):
        n = "o%d.o" % i
        make_object(os.path.join(d, n), i, count, share)
        names.append(n)
    def check(p):
        if p.returncode != 0 or b"Linking Status: Success." not in p.stdout:
            fail("klink88 exit %d" % p.returncode, p)
    return best_of([klink, "-q", "-m", "-M", "-o", "prog"] + names, d, runs, check)


def sdld_case(work, count, share, runs):
    d = tempfile.mkdtemp(prefix="s_%d_%d." % (count, int(share * 100)), dir=work)
    rels = []
    for i in range(count):
        src = os.path.join(d, "m%d.asm" % i)
        make_8051(src, i, count, share)
        p = subprocess.run(["sdas8051", "-plosgff", src], cwd=d, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT)
        if p.returncode != 0:
            fail("sdas8051 exit %d" % p.returncode, p)
        rels.append("m%d.rel" % i)
    def check(p):
        if p.returncode != 0:
            fail("sdld exit %d" % p.returncode, p)
    return best_of(["sdld", "-nmu", "-i", "prog.ihx"] + rels, d, runs, check)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--klink", default=None, help="klink88 program (default: $KOR_BIN_DIR/klink88)")
    ap.add_argument("--runs", type=int, default=5)
    a = ap.parse_args()
    klink = os.path.abspath(a.klink or os.path.join(os.environ.get("KOR_BIN_DIR", "build/bin"), "klink88"))
    if not os.access(klink, os.X_OK):
        fail("klink88 not found at %s" % klink)
    if not shutil.which("sdld") or not shutil.which("sdas8051"):
        fail("sdld/sdas8051 missing (apt-get install sdcc)")
    work = tempfile.mkdtemp(prefix="linkbench.")
    try:
        print("klink88 vs sdld, %d-byte objects, CPU seconds, best of %d runs" % (OBJ_BYTES, a.runs))
        k = klink_case(klink, work, 50, 0.4, a.runs)
        s = sdld_case(work, 50, 0.4, a.runs)
        print("50 objects, %d bytes, 40%% relocated: klink88 %.4f s, sdld %.4f s (ratio %.2f)"
              % (50 * OBJ_BYTES, k, s, k / s))
        print("growth in objects (40% relocated):")
        for n in (12, 25, 50):
            print("  %3d objects: klink88 %.4f s" % (n, klink_case(klink, work, n, 0.4, a.runs)))
        print("growth in relocations (50 objects):")
        for share in (0.1, 0.2, 0.4, 0.8):
            print("  %3d%% relocated: klink88 %.4f s"
                  % (int(share * 100), klink_case(klink, work, 50, share, a.runs)))
        if k > s:
            print("NOTE: klink88 slower than sdld")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
