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
are too large for the corpora; replay them with fuzz_NAME --deadline 5 FILE.

With --encodings FOLDER it writes, into FOLDER, for each configuration target, a file that reads
as two: UTF-8 by its byte order mark, one comment to its end, but declaring UTF-16LE, in which Qt's
reader, handed the bytes, read 932,000 elements of one attribute (16.8 MB; 2.28 GB of the heap,
minutes). The corpora hold the same shape with 1,000 elements (hostile_two_encodings).

With --nodes FOLDER it writes, into FOLDER, 16 MiB - 1 bytes of each kind of node Qt's document
makes, for each configuration target: elements of 256 attributes and of one, processing
instructions, comments, CDATA sections, references to entities not declared, a text and a
processing instruction between each two of 999,999 elements, and 999,999 elements in white
space. The memory bound refuses all but the last and the CDATA sections, whose documents take
272 and 246 MB and load. The corpora hold a small file of every kind of node instead
(hostile_node_kinds)."""

import pathlib
import string
import struct
import sys

FUZZ = pathlib.Path(__file__).resolve().parent
HEADER_LIMIT = 1024 * 1024
# The root of each configuration target's input.
CONFIG_ROOTS = {"config_file": "Fuzz_config_file", "renovo_config": "Renovo_config_file",
                "vantrix_config": "ConfigurationModel"}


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
    for target, root in CONFIG_ROOTS.items():
        for size in (16000000, 16 * 1024 * 1024 - 1):
            path = folder / f"{target}_{size}_siblings"
            path.write_bytes(siblings(root, size))
            print(f"{path}: {size} bytes")


def padded(head, body, tail, size):
    """Exactly `size` bytes: `body` after `head`, padded with spaces before `tail`."""
    text = head + body
    assert len(text) + len(tail) <= size, (len(text), size)
    return (text + " " * (size - len(text) - len(tail)) + tail).encode()


def repeated(head, unit, tail, size):
    """As many `unit` as fit in `size` bytes between `head` and `tail`, padded with spaces."""
    return padded(head, unit * ((size - len(head) - len(tail)) // len(unit)), tail, size)


def node_shapes(root, size):
    """16 MiB - 1 of each kind of node inside `root`, keyed by a name for the file."""
    head = f"<{root}>"
    tail = f"</{root}>\n"
    element = "<a" + "".join(f' {name}=""' for name in names(256)) + "/>\n"
    between = 999999
    text = "x" * ((size - len(head) - len(tail)) // between - len("<a/><?p?>"))
    return {
        "256_attributes": repeated(head, element, tail, size),
        "1_attribute": repeated(head, "<a b=''/>\n", tail, size),
        "processing_instructions": repeated(head, "<?p?>", tail, size),
        "comments": repeated(head, "<!---->", tail, size),
        "cdata_sections": repeated(head, "<![CDATA[]]>", tail, size),
        "references": repeated(f"<!DOCTYPE {root} SYSTEM 'x.dtd'>" + head, "&e;", tail, size),
        "text_and_instructions_between_elements": padded(head, f"<a/>{text}<?p?>" * between, tail, size),
        "999999_elements": padded(head, "<a/>\n" * between, tail, size),
    }


def nodes(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for target, root in CONFIG_ROOTS.items():
        for shape, data in node_shapes(root, 16 * 1024 * 1024 - 1).items():
            path = folder / f"{target}_{shape}"
            path.write_bytes(data)
            print(f"{path}: {len(data)} bytes")


def two_encodings(root, elements):
    """UTF-8 by its byte order mark, one comment from the declaration on; in UTF-16LE from byte 82,
    where Qt's reader takes up the bytes again after the declaration: `root` holding `elements`
    elements of one attribute, the first of whose value is a byte not valid in UTF-8."""
    head = b'\xef\xbb\xbf<?xml version="1.0" encoding="UTF-16LE"?><!--'
    head += b"x" * (82 - len(head))
    body = f"<{root}><a b='\u00ff'/>" + "<a b=''/>" * (elements - 1) + f"</{root}>\n"
    return head + body.encode("utf-16-le")


def encodings(folder):
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for target, root in CONFIG_ROOTS.items():
        data = two_encodings(root, 932000)
        assert len(data) <= 16 * 1024 * 1024, len(data)
        path = folder / f"{target}_two_encodings"
        path.write_bytes(data)
        print(f"{path}: {len(data)} bytes")


def node_kinds(root, section_open, section_close):
    """Every kind of node Qt's document makes, a few of each, around `root`'s section: the
    shapes of --nodes in a few hundred bytes."""
    attributes = "".join(f' {name}=""' for name in names(256))
    return (f"<?xml version='1.0'?>\n<!DOCTYPE {root} SYSTEM 'x.dtd' [<!-- c --><?p?>]>\n<!-- c -->\n<?p?>\n<{root}>\n"
            f"<a{attributes}/>\n" + "x&e;<?p?><!----><![CDATA[<a>]]><a/>\n" * 8
            + f"{section_open}{section_close}\n</{root}>\n")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--wide":
        wide(sys.argv[2])
        return
    if len(sys.argv) == 3 and sys.argv[1] == "--nodes":
        nodes(sys.argv[2])
        return
    if len(sys.argv) == 3 and sys.argv[1] == "--encodings":
        encodings(sys.argv[2])
        return
    for name, header in shapes("TarvicFirmware", "", "").items():
        write("fwf_container", name, container(header))
    write("fwf_container", "hostile_250000_siblings",
          container("<!DOCTYPE TarvicFirmware>\n<TarvicFirmware>" + "<a/>" * 250000 + "</TarvicFirmware>\n"))
    sections = {"config_file": ("<first>", "</first>", ""), "renovo_config": ("<Renovo>", "</Renovo>", ".cfg"),
                # The analyser's section "ConfigurationModel", as its own document.
                "vantrix_config": ("<HardwareConfigurations>", "</HardwareConfigurations>", ".xml")}
    for target, (section_open, section_close, suffix) in sections.items():
        root = CONFIG_ROOTS[target]
        for name, text in shapes(root, section_open, section_close).items():
            write(target, name + suffix, text.encode())
        write(target, "hostile_node_kinds" + suffix, node_kinds(root, section_open, section_close).encode())
        write(target, "hostile_two_encodings" + suffix, two_encodings(root, 1000))


if __name__ == "__main__":
    main()
