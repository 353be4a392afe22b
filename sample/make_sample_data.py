#!/usr/bin/env python3
"""Regenerates the binary and hex data of the sample installation.

devsrc/<NAME>.txt -> include/dev/<NAME>.Dev  (one length-prefixed record per line)
System/*.Dat                                   (EOS, EID and Com.Dat hex files)

The outputs are committed; run this after changing a device text or a version.
"""
import glob
import os

HERE = os.path.dirname(os.path.abspath(__file__))
VERSION = "100"


def write_dev(src):
    name = os.path.splitext(os.path.basename(src))[0]
    out = bytearray()
    with open(src, encoding="ascii") as f:
        for line in f.read().splitlines():
            data = line.encode("ascii")
            if len(data) > 101:
                raise SystemExit(f"{src}: line longer than 101 bytes: {line}")
            out.append(len(data))
            out += data
    with open(os.path.join(HERE, "include", "dev", name + ".Dev"), "wb") as f:
        f.write(out)


def hex_records(payload):
    """Intel type-00 records of 16 bytes from address 0, then the end record."""
    lines = []
    for at in range(0, len(payload), 16):
        chunk = payload[at:at + 16]
        rec = bytes([len(chunk), at >> 8, at & 0xFF, 0]) + chunk
        cs = (-sum(rec)) & 0xFF
        lines.append(":" + rec.hex().upper() + "%02X" % cs)
    lines.append(":00000001FF")
    return "\n".join(lines) + "\n"


def system_file(tag, family, size):
    head = f"{tag}:{family}:{VERSION}".encode("ascii") + b"\0"
    body = bytes((i * 7 + 0x31) & 0xFF for i in range(size - len(head)))
    return hex_records(head + body)


def main():
    os.makedirs(os.path.join(HERE, "include", "dev"), exist_ok=True)
    for src in sorted(glob.glob(os.path.join(HERE, "devsrc", "*.txt"))):
        write_dev(src)
    sysdir = os.path.join(HERE, "System")
    os.makedirs(sysdir, exist_ok=True)
    files = {"Com.Dat": system_file("COM", "KOR", 64)}
    # family digit 2 = KOR8, 1 = KOR4; kind digit 0 Ardo/Dorn, 1 Belo, 2 Cirro;
    # sub-version 08 (the identity constants of the emulator link).
    for family, fam_digit, fam_short in (("KOR8", "2", "8"), ("KOR4", "1", "4")):
        for kind in "012":
            files[f"S{kind}{fam_digit}08{VERSION}.Dat"] = system_file("EOS", family, 256)
            files[f"I{kind}{fam_digit}08{VERSION}.Dat"] = system_file("EID", family, 64)
        # names of installations without prefixes
        files[f"EOS{fam_short}{VERSION}.Dat"] = system_file("EOS", family, 256)
        files[f"EID{fam_short}{VERSION}.Dat"] = system_file("EID", family, 64)
        # the Cirro model's names of installations without prefixes
        files[f"EOS6{fam_short}{VERSION}.Dat"] = system_file("EOS", family, 256)
        files[f"EID6{fam_short}{VERSION}.Dat"] = system_file("EID", family, 64)
    for name, text in files.items():
        with open(os.path.join(sysdir, name), "w", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
