#!/usr/bin/python3
"""Writes the Windows executable's resources as a compiled resource file (.res).

    resgen.py --config <zelkora.conf.json> --manifest <file> --out <file.res>

The resources, every one numbered and in language 1033 (English, United States):
  RT_ICON 1..n      the images of the configuration's .ico file, unchanged, in file order
  RT_GROUP_ICON 32512  the icon group made from the .ico directory (resource ids in place of
                    file offsets); 32512 is IDI_APPLICATION, the icon Explorer shows
  RT_VERSION 1      the version block: product name, version and company name
  RT_MANIFEST 1     the application manifest, byte for byte

The .res is written here rather than compiled from a resource script because the script
language cannot fix icon image ids, languages per entry or the exact version-block layout.
Link it after `windres -J res -O coff`. Output depends on the inputs only (no time stamps),
and the file is replaced only when its content changes.
"""

import argparse
import json
import pathlib
import struct
import sys

LANGUAGE_EN_US = 1033
RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
GROUP_ICON_ID = 32512
VERSION_ID = 1
MANIFEST_ID = 1
# Memory flags are kept by the .res format only; the linker drops them.
MOVEABLE_PURE = 0x0030
MOVEABLE_PURE_DISCARDABLE = 0x1030

# VS_FIXEDFILEINFO values of a plain application build.
VS_FFI_SIGNATURE = 0xFEEF04BD
VS_FFI_STRUCVERSION = 0x00010000
VS_FFI_FILEFLAGSMASK = 0x3F
VOS_NT_WINDOWS32 = 0x00040004
VFT_APP = 1
# Translation: language neutral, code page 1200 (UTF-16).
TRANSLATION_LANGUAGE = 0x0000
TRANSLATION_CODEPAGE = 0x04B0


class InputError(Exception):
    pass


def pad4(data: bytes) -> bytes:
    return data + b"\0" * (-len(data) % 4)


# --- inputs -------------------------------------------------------------------------------

def read_config(path: pathlib.Path) -> dict:
    try:
        doc = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as error:
        raise InputError(f"{path}: {error}") from error
    for key in ("productName", "version", "identifier"):
        if not isinstance(doc.get(key), str) or not doc[key]:
            raise InputError(f"{path}: \"{key}\" must be a non-empty text")
    icons = doc.get("bundle", {}).get("icon", [])
    ico = [name for name in icons if isinstance(name, str) and name.lower().endswith(".ico")]
    if len(ico) != 1:
        raise InputError(f"{path}: bundle.icon must list exactly one .ico file")
    return {
        "product_name": doc["productName"],
        "version": doc["version"],
        "company_name": company_name(doc["identifier"], path),
        "ico": path.parent / ico[0],
    }


def company_name(identifier: str, path: pathlib.Path) -> str:
    """The organisation's label of the reverse-DNS identifier ("com.zelkora.merchant")."""
    labels = identifier.split(".")
    if len(labels) < 3 or not all(labels):
        raise InputError(f"{path}: identifier \"{identifier}\" is not a reverse-DNS name")
    return labels[1]


def version_numbers(version: str) -> tuple[int, int, int, int]:
    """major.minor.patch of a semantic version, and 0 as the fourth number."""
    core = version.split("+", 1)[0].split("-", 1)[0]
    parts = core.split(".")
    if len(parts) != 3 or not all(p.isdigit() and (p == "0" or p[0] != "0") for p in parts):
        raise InputError(f"version \"{version}\" is not major.minor.patch")
    numbers = tuple(int(p) for p in parts)
    if any(n > 0xFFFF for n in numbers):
        raise InputError(f"version \"{version}\" has a number above 65535")
    return numbers + (0,)


def read_ico(path: pathlib.Path) -> list[dict]:
    """The directory entries of an .ico file with each image's bytes."""
    try:
        data = path.read_bytes()
    except OSError as error:
        raise InputError(str(error)) from error
    if len(data) < 6:
        raise InputError(f"{path}: too short for an icon directory")
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or count == 0:
        raise InputError(f"{path}: not an icon file")
    if len(data) < 6 + 16 * count:
        raise InputError(f"{path}: directory runs past the end of the file")
    images = []
    for index in range(count):
        width, height, colors, zero, planes, bits, size, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * index)
        if size == 0 or offset + size > len(data):
            raise InputError(f"{path}: image {index + 1} lies outside the file")
        images.append({"width": width, "height": height, "colors": colors, "reserved": zero,
                       "planes": planes, "bits": bits, "data": data[offset:offset + size]})
    return images


def read_manifest(path: pathlib.Path) -> bytes:
    try:
        data = path.read_bytes()
    except OSError as error:
        raise InputError(str(error)) from error
    # The manifest is one line: an editor that appends a newline must not change it silently.
    if b"\n" in data or b"\r" in data or data.startswith(b"\xef\xbb\xbf"):
        raise InputError(f"{path}: the manifest must be one line without byte-order mark")
    return data


# --- resource data ------------------------------------------------------------------------

def group_icon(images: list[dict]) -> bytes:
    """GRPICONDIR: the .ico directory with RT_ICON ids (1..n) in place of file offsets."""
    out = struct.pack("<HHH", 0, 1, len(images))
    for number, image in enumerate(images, start=1):
        out += struct.pack("<BBBBHHIH", image["width"], image["height"], image["colors"],
                           image["reserved"], image["planes"], image["bits"],
                           len(image["data"]), number)
    return out


def version_node(key: str, value: bytes = b"", value_length: int = 0, text: bool = False,
                 children: list[bytes] = ()) -> bytes:
    """One node of the version tree: header, key, padding, value, padding, children.

    wLength counts the node up to the end of its last child (or its value), without the
    padding that aligns the next sibling; the parent counts that padding.
    """
    body = struct.pack("<HHH", 0, value_length, 1 if text else 0)
    body += (key + "\0").encode("utf-16-le")
    body = pad4(body) + value
    for child in children:
        body = pad4(body) + child
    return struct.pack("<H", len(body)) + body[2:]


def version_block(numbers: tuple[int, int, int, int], version_text: str, product_name: str,
                  company: str) -> bytes:
    most = (numbers[0] << 16) | numbers[1]
    least = (numbers[2] << 16) | numbers[3]
    fixed = struct.pack("<13I", VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, most, least, most, least,
                        VS_FFI_FILEFLAGSMASK, 0, VOS_NT_WINDOWS32, VFT_APP, 0, 0, 0)
    strings = [("CompanyName", company), ("FileDescription", product_name),
               ("FileVersion", version_text), ("ProductName", product_name),
               ("ProductVersion", version_text)]
    string_nodes = [version_node(key, (value + "\0").encode("utf-16-le"), len(value) + 1, True)
                    for key, value in strings]
    table_key = f"{TRANSLATION_LANGUAGE:04x}{TRANSLATION_CODEPAGE:04x}"
    string_table = version_node(table_key, text=True, children=string_nodes)
    string_info = version_node("StringFileInfo", text=True, children=[string_table])
    translation = struct.pack("<HH", TRANSLATION_LANGUAGE, TRANSLATION_CODEPAGE)
    var = version_node("Translation", translation, len(translation))
    var_info = version_node("VarFileInfo", text=True, children=[var])
    return version_node("VS_VERSION_INFO", fixed, len(fixed), children=[string_info, var_info])


# --- .res container -----------------------------------------------------------------------

def res_entry(type_id: int, name_id: int, data: bytes, flags: int, language: int) -> bytes:
    """RESOURCEHEADER with numeric type and name, then the data padded to 32 bits."""
    header = struct.pack("<HHHH", 0xFFFF, type_id, 0xFFFF, name_id)
    header += struct.pack("<IHHII", 0, flags, language, 0, 0)
    return pad4(struct.pack("<II", len(data), 8 + len(header)) + header + data)


def build_res(config: dict, manifest: bytes) -> bytes:
    images = read_ico(config["ico"])
    if len(images) > 0xFFFF:
        raise InputError("too many icon images")
    numbers = version_numbers(config["version"])
    out = res_entry(0, 0, b"", 0, 0)  # the empty entry that marks a 32-bit .res file
    for number, image in enumerate(images, start=1):
        out += res_entry(RT_ICON, number, image["data"], MOVEABLE_PURE_DISCARDABLE,
                         LANGUAGE_EN_US)
    out += res_entry(RT_GROUP_ICON, GROUP_ICON_ID, group_icon(images), MOVEABLE_PURE_DISCARDABLE,
                     LANGUAGE_EN_US)
    out += res_entry(RT_VERSION, VERSION_ID,
                     version_block(numbers, config["version"], config["product_name"],
                                   config["company_name"]),
                     MOVEABLE_PURE, LANGUAGE_EN_US)
    out += res_entry(RT_MANIFEST, MANIFEST_ID, manifest, MOVEABLE_PURE, LANGUAGE_EN_US)
    return out


def write_if_changed(path: pathlib.Path, data: bytes) -> None:
    if path.exists() and path.read_bytes() == data:
        return
    temporary = path.with_name(path.name + ".tmp")
    temporary.write_bytes(data)
    temporary.replace(path)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--config", required=True, type=pathlib.Path)
    parser.add_argument("--manifest", required=True, type=pathlib.Path)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--depfile", type=pathlib.Path,
                        help="write the files read (Makefile syntax) for the build system")
    args = parser.parse_args()
    try:
        config = read_config(args.config)
        res = build_res(config, read_manifest(args.manifest))
    except InputError as error:
        print(f"resgen: {error}", file=sys.stderr)
        return 1
    write_if_changed(args.out, res)
    if args.depfile:
        inputs = [args.config, config["ico"], args.manifest]
        line = f"{args.out}: " + " ".join(str(p).replace(" ", "\\ ") for p in inputs) + "\n"
        write_if_changed(args.depfile, line.encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
