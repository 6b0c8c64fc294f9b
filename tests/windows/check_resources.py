#!/usr/bin/python3
"""Checks the resources of the built zelkora-merchant.exe byte by byte.

    check_resources.py --exe <zelkora-merchant.exe> --config <zelkora.conf.json>

The expected identity is written out here as the executable must carry it (product
"Zelkora Merchant", company "zelkora", version "1.0.2" in the strings and 1.0.2.0 in the
fixed part, six images in a 90-byte group), so that a change of the configuration or of the
generator's rules cannot move the expectation along with it. The configuration file only
names the .ico whose images must appear unchanged. The fixed rules of the executable:
  - only numbered resources, each in language 1033, of four types and no others;
  - RT_ICON 1..n: the .ico's images unchanged, in file order, each a non-interlaced 8-bit
    RGBA PNG of the size its directory entry gives;
  - RT_GROUP_ICON 32512: GRPICONDIR of 6 + 14 n bytes, 256 px written as 0, sizes equal to
    the RT_ICON resources;
  - RT_VERSION 1: VS_VERSIONINFO with the fixed part and exactly five strings in order;
  - RT_MANIFEST 1: the 334-byte common-controls manifest.
Needs Debian's python3-pefile; run with /usr/bin/python3. Exits 1 listing every mismatch.
"""

import argparse
import json
import pathlib
import struct
import sys

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
LANGUAGE_EN_US = 1033
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
EXPECTED_MANIFEST = (
    b' <assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">  <dependency>'
    b'  <dependentAssembly>  <assemblyIdentity  type="win32"'
    b'  name="Microsoft.Windows.Common-Controls"  version="6.0.0.0"  processorArchitecture="*"'
    b'  publicKeyToken="6595b64144ccf1df"  language="*"  />  </dependentAssembly>'
    b'  </dependency>  </assembly> ')


class Checker:
    def __init__(self):
        self.failures = []

    def equal(self, what, actual, expected):
        if actual != expected:
            self.failures.append(f"{what}: got {actual!r}, expected {expected!r}")
        return actual == expected

    def true(self, what, condition):
        if not condition:
            self.failures.append(what)
        return condition


# --- expectations -------------------------------------------------------------------------

IMAGE_COUNT = 6
GROUP_SIZE = 90


def expectations(config_path):
    doc = json.loads(config_path.read_text(encoding="utf-8"))
    ico_paths = [p for p in doc["bundle"]["icon"] if p.lower().endswith(".ico")]
    return {
        "product_name": "Zelkora Merchant",
        "version": "1.0.2",
        "numbers": [1, 0, 2, 0],
        "company": "zelkora",
        "ico": config_path.parent / ico_paths[0],
    }


def ico_images(path):
    data = path.read_bytes()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for index in range(count):
        fields = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        width, height, colors, reserved, planes, bits, size, offset = fields
        images.append({"entry": (width, height, colors, reserved, planes, bits),
                       "data": data[offset:offset + size]})
    return images


# --- the resource tree --------------------------------------------------------------------

def resource_tree(pe, check):
    """{type: {id: {language: bytes}}} with every name-vs-id rule checked on the way."""
    tree = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if not check.true("the executable has a resource directory", root is not None):
        return tree
    for type_entry in root.entries:
        if not check.true(f"resource type {type_entry.name} is a number", type_entry.name is None):
            continue
        names = tree.setdefault(type_entry.id, {})
        for name_entry in type_entry.directory.entries:
            check.true(f"type {type_entry.id}: name {name_entry.name} is a number",
                       name_entry.name is None)
            languages = names.setdefault(name_entry.id, {})
            for language_entry in name_entry.directory.entries:
                check.true(f"type {type_entry.id}/{name_entry.id}: language is a number",
                           language_entry.name is None)
                entry = language_entry.data.struct
                languages[language_entry.id] = pe.get_data(entry.OffsetToData, entry.Size)
    return tree


def only_data(check, tree, type_id, name_id):
    languages = tree.get(type_id, {}).get(name_id, {})
    what = f"resource {type_id}/{name_id}"
    if not check.equal(f"{what} languages", sorted(languages), [LANGUAGE_EN_US]):
        return languages.get(LANGUAGE_EN_US, b"")
    return languages[LANGUAGE_EN_US]


def check_directory(check, tree, image_count):
    check.equal("resource types", sorted(tree), [RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST])
    check.equal("RT_ICON ids", sorted(tree.get(RT_ICON, {})), list(range(1, image_count + 1)))
    check.equal("RT_GROUP_ICON ids", sorted(tree.get(RT_GROUP_ICON, {})), [32512])
    check.equal("RT_VERSION ids", sorted(tree.get(RT_VERSION, {})), [1])
    check.equal("RT_MANIFEST ids", sorted(tree.get(RT_MANIFEST, {})), [1])


# --- icons --------------------------------------------------------------------------------

def check_icons(check, tree, images):
    for number, image in enumerate(images, start=1):
        data = only_data(check, tree, RT_ICON, number)
        check.true(f"RT_ICON {number} equals image {number} of the .ico byte for byte",
                   data == image["data"])
        width, height = (image["entry"][0] or 256), (image["entry"][1] or 256)
        if not check.true(f"RT_ICON {number} is a PNG", data.startswith(PNG_SIGNATURE)):
            continue
        ihdr_width, ihdr_height, depth, colour, _, _, interlace = struct.unpack_from(
            ">IIBBBBB", data, 16)
        check.equal(f"RT_ICON {number} PNG size", (ihdr_width, ihdr_height), (width, height))
        check.equal(f"RT_ICON {number} PNG depth/colour/interlace", (depth, colour, interlace),
                    (8, 6, 0))

    group = only_data(check, tree, RT_GROUP_ICON, 32512)
    count = len(images)
    check.equal("images in the .ico", count, IMAGE_COUNT)
    check.equal("RT_GROUP_ICON size (literal)", len(group), GROUP_SIZE)
    if not check.equal("RT_GROUP_ICON size", len(group), 6 + 14 * count):
        return
    check.equal("GRPICONDIR header", struct.unpack_from("<HHH", group, 0), (0, 1, count))
    for index, image in enumerate(images):
        fields = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * index)
        width, height, colors, reserved, planes, bits, size, image_id = fields
        expected_w = image["entry"][0]
        expected_h = image["entry"][1]
        what = f"group entry {index + 1}"
        check.equal(f"{what} width/height", (width, height), (expected_w, expected_h))
        check.equal(f"{what} colours/reserved/planes/bits", (colors, reserved, planes, bits),
                    (0, 0, 1, 32))
        check.equal(f"{what} image id", image_id, index + 1)
        resource = tree.get(RT_ICON, {}).get(image_id, {}).get(LANGUAGE_EN_US, b"")
        check.equal(f"{what} size field", size, len(resource))
    sizes = [(image["entry"][0] or 256) for image in images]
    check.true("the group holds a 256 px image stored as 0 x 0",
               any(image["entry"][:2] == (0, 0) for image in images) and 256 in sizes)


# --- version block ------------------------------------------------------------------------

def parse_node(check, data, offset, where):
    """One VS_VERSIONINFO node at offset: (key, wType, wValueLength, value, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    check.true(f"{where}: node ends inside its parent", end <= len(data))
    cursor = offset + 6
    key_end = cursor
    while key_end + 1 < end and data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[cursor:key_end].decode("utf-16-le")
    cursor = key_end + 2
    padding = -cursor % 4
    check.equal(f"{where} {key}: padding after the key", data[cursor:cursor + padding],
                b"\0" * padding)
    cursor += padding
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[cursor:cursor + value_bytes]
    cursor += value_bytes
    children = []
    while True:
        padding = -cursor % 4
        if cursor + padding >= end:
            break
        check.equal(f"{where} {key}: padding before a child", data[cursor:cursor + padding],
                    b"\0" * padding)
        cursor += padding
        child = parse_node(check, data, cursor, f"{where}/{key}")
        children.append(child)
        cursor += max(child["length"], 6)
    check.equal(f"{where} {key}: children fill the node", cursor, end)
    return {"key": key, "type": kind, "value_length": value_length, "value": value,
            "children": children, "length": length}


def check_version(check, tree, expected):
    data = only_data(check, tree, RT_VERSION, 1)
    if not check.true("RT_VERSION is present", len(data) >= 6):
        return
    root = parse_node(check, data, 0, "version")
    check.equal("version block length", root["length"], len(data))
    check.equal("root key", root["key"], "VS_VERSION_INFO")
    check.equal("root wType", root["type"], 0)
    check.equal("fixed part length", root["value_length"], 52)
    fixed = struct.unpack("<13I", root["value"]) if len(root["value"]) == 52 else (0,) * 13
    major, minor, patch, build = expected["numbers"]
    most, least = (major << 16) | minor, (patch << 16) | build
    check.equal("VS_FIXEDFILEINFO", fixed,
                (0xFEEF04BD, 0x00010000, most, least, most, least, 0x3F, 0, 0x00040004, 1, 0,
                 0, 0))
    check.equal("root children", [c["key"] for c in root["children"]],
                ["StringFileInfo", "VarFileInfo"])
    if [c["key"] for c in root["children"]] != ["StringFileInfo", "VarFileInfo"]:
        return
    string_info, var_info = root["children"]
    check.equal("string tables", [c["key"] for c in string_info["children"]], ["000004b0"])
    expected_strings = [("CompanyName", expected["company"]),
                        ("FileDescription", expected["product_name"]),
                        ("FileVersion", expected["version"]),
                        ("ProductName", expected["product_name"]),
                        ("ProductVersion", expected["version"])]
    if string_info["children"]:
        strings = string_info["children"][0]["children"]
        check.equal("string keys in order", [s["key"] for s in strings],
                    [key for key, _ in expected_strings])
        for node, (key, text) in zip(strings, expected_strings):
            check.equal(f"{key} wType", node["type"], 1)
            check.equal(f"{key} wValueLength", node["value_length"], len(text) + 1)
            check.equal(f"{key} value", node["value"], (text + "\0").encode("utf-16-le"))
    check.equal("var entries", [c["key"] for c in var_info["children"]], ["Translation"])
    if var_info["children"]:
        translation = var_info["children"][0]
        check.equal("Translation wType", translation["type"], 0)
        check.equal("Translation wValueLength", translation["value_length"], 4)
        check.equal("Translation value", translation["value"], struct.pack("<HH", 0, 0x04B0))


# --- manifest -----------------------------------------------------------------------------

def check_manifest(check, tree):
    data = only_data(check, tree, RT_MANIFEST, 1)
    check.equal("manifest length", len(data), 334)
    check.true("manifest bytes equal the common-controls manifest", data == EXPECTED_MANIFEST)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, type=pathlib.Path)
    parser.add_argument("--config", required=True, type=pathlib.Path)
    args = parser.parse_args()

    expected = expectations(args.config)
    images = ico_images(expected["ico"])
    check = Checker()
    pe = pefile.PE(str(args.exe), fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    check.equal("subsystem (GUI)", pe.OPTIONAL_HEADER.Subsystem, 2)
    tree = resource_tree(pe, check)
    check_directory(check, tree, IMAGE_COUNT)
    check_icons(check, tree, images)
    check_version(check, tree, expected)
    check_manifest(check, tree)

    if check.failures:
        print(f"{args.exe}: {len(check.failures)} resource mismatch(es):")
        for failure in check.failures:
            print(f"  - {failure}")
        return 1
    print(f"{args.exe}: resources as required ({len(images)} icon images, group, version "
          f"{expected['version']}, manifest)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
