#!/usr/bin/env python3
"""Writes the hostile XML inputs of the fuzz corpora: a firmware container header and the program
configuration files, each as 140,000 nested levels, 300,000 elements never closed and one element
of 90,000 attributes, and a container header of 250,000 sibling elements. Each fits the
container's 1 MiB header limit, so the container reader meets it whole. Run from anywhere; the
files land in the targets' corpus folders as hostile_*.

The replay programs answer each of them at once (CTest fuzz_NAME_hostile, 5 s per input): the
walk over the text refuses them before an XML document is built.

With --wide FOLDER it writes instead, into FOLDER, the configuration files of sibling elements that
the configuration walk refuses by their number: 16,000,000 bytes and 16 MiB - 1 bytes, the
largest read, for each configuration target (config_file, renovo_config, vantrix_config). They
are too large for the corpora; replay them with fuzz_NAME --deadline 5 FILE."""

import pathlib
import string
import struct
import sys

FUZZ = pathlib.Path(__file__).resolve().parent
HEADER_LIMIT = 1024 * 1024


def names(count):
    """`count` distinct attribute names, as short as letters allow."""
    letters = string.ascii_lowercase
    out = []
    length = 1
    while len(out) < count:
        for index in range(len(letters) ** length):
            name = ""
            for _ in range(length):
                name = letters[index % len(letters)] + name
                index //= len(letters)
            out.append(name)
            if len(out) == count:
                break
        length += 1
    return out


def shapes(root, section_open, section_close):
    """The three hostile shapes inside `root`, the deep ones inside a section."""
    head = f"<!DOCTYPE {root}>\n<{root}>{section_open}"
    tail = f"{section_close}</{root}>\n"
    attributes = "".join(f' {name}=""' for name in names(90000))
    return {
        "hostile_140000_levels": head + "<a>" * 140000 + "</a>" * 140000 + tail,
        "hostile_300000_unclosed": head + "<a>" * 300000,
        "hostile_90000_attributes": head + f"<a{attributes}/>" + tail,
    }


def container(header):
    """A container for fuzz/fwf_container: first byte odd (the target puts the digest in), then a
    digest to be replaced, the header length, the header and no data."""
    data = header.encode("latin-1")
    assert len(data) <= HEADER_LIMIT, len(data)
    return b"\x01" + bytes(16) + struct.pack("<I", len(data)) + data


def write(target, name, data):
    path = FUZZ / target / "corpus" / name
    path.write_bytes(data)
    print(f"{path.relative_to(FUZZ.parent)}: {len(data)} bytes")


def siblings(root, size):
    """Exactly `size` bytes: `root` holding empty sibling elements, padded with spaces."""
    head = f"<{root}>"
    tail = f"</{root}>\n"
    count = (size - len(head) - len(tail)) // 4
    text = head + "<a/>" * count
    return (text + " " * (size - len(text) - len(tail)) + tail).encode()


def wide(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    roots = {"config_file": "Fuzz_config_file", "renovo_config": "Renovo_config_file",
             "vantrix_config": "ConfigurationModel"}
    for target, root in roots.items():
        for size in (16000000, 16 * 1024 * 1024 - 1):
            path = folder / f"{target}_{size}_siblings"
            path.write_bytes(siblings(root, size))
            print(f"{path}: {size} bytes")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--wide":
        wide(sys.argv[2])
        return
    for name, header in shapes("TarvicFirmware", "", "").items():
        write("fwf_container", name, container(header))
    write("fwf_container", "hostile_250000_siblings",
          container("<!DOCTYPE TarvicFirmware>\n<TarvicFirmware>" + "<a/>" * 250000 + "</TarvicFirmware>\n"))
    for name, text in shapes("Fuzz_config_file", "<first>", "</first>").items():
        write("config_file", name, text.encode())
    for name, text in shapes("Renovo_config_file", "<Renovo>", "</Renovo>").items():
        write("renovo_config", name + ".cfg", text.encode())
    # The analyser's section "ConfigurationModel", as its own document.
    for name, text in shapes("ConfigurationModel", "<HardwareConfigurations>", "</HardwareConfigurations>").items():
        write("vantrix_config", name + ".xml", text.encode())


if __name__ == "__main__":
    main()
