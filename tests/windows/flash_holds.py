#!/usr/bin/env python3
"""Checks that a flash dump (raw, from address 0) holds every data byte of an Intel HEX image.

Usage: flash_holds.py IMAGE.hex FLASH.bin
Exit 0 when every byte matches; otherwise prints the first differences and exits 1.
"""
import sys


def image_bytes(path):
    """Address -> byte for every data record, with segment and linear extended addresses."""
    data = {}
    base = 0
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line:
                continue
            if not line.startswith(":"):
                raise ValueError(f"{path}:{number}: not a record")
            raw = bytes.fromhex(line[1:])
            if sum(raw) & 0xFF:
                raise ValueError(f"{path}:{number}: bad checksum")
            count, address, kind = raw[0], (raw[1] << 8) | raw[2], raw[3]
            payload = raw[4:4 + count]
            if kind == 0:
                for i, b in enumerate(payload):
                    data[base + address + i] = b
            elif kind == 1:
                break
            elif kind == 2:
                base = int.from_bytes(payload, "big") << 4
            elif kind == 4:
                base = int.from_bytes(payload, "big") << 16
    return data


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    wanted = image_bytes(sys.argv[1])
    with open(sys.argv[2], "rb") as f:
        flash = f.read()
    wrong = [a for a in sorted(wanted) if a >= len(flash) or flash[a] != wanted[a]]
    for a in wrong[:5]:
        got = f"{flash[a]:02X}" if a < len(flash) else "beyond the end"
        print(f"{sys.argv[2]}: address {a:#06x}: image {wanted[a]:02X}, flash {got}")
    if not wanted:
        print(f"{sys.argv[1]}: no data records")
        return 1
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
