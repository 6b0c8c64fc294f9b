#!/usr/bin/env python3
"""Writes the licence file that a package ships: the product's own notice, then the licence
of every third-party component compiled into the programs for one platform (third-party.txt),
taken from the copyright file that Debian installs with that component.

    licenses.py --platform linux|windows --out FILE [--doc-root /usr/share/doc]
"""
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
RULE = "=" * 78


def components(platform):
    with open(os.path.join(HERE, "third-party.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, package, platforms = (part.strip() for part in line.split("|"))
            if platform in platforms.split():
                yield name, package


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--platform", required=True, choices=("linux", "windows"))
    parser.add_argument("--out", required=True)
    parser.add_argument("--doc-root", default="/usr/share/doc")
    args = parser.parse_args()

    with open(os.path.join(HERE, "NOTICE"), encoding="utf-8") as f:
        parts = [f.read().rstrip("\n")]
    for name, package in components(args.platform):
        path = os.path.join(args.doc_root, package, "copyright")
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read().rstrip("\n")
        except OSError as error:
            sys.exit(f"licenses.py: the licence of {name} is missing ({error}); "
                     f"install {package} (scripts/setup.sh does)")
        parts.append(f"{RULE}\n{name}\nLicence as Debian's {package} package distributes it:\n"
                     f"{RULE}\n\n{text}")
    text = "\n\n".join(parts) + "\n"
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n" if args.platform == "linux" else "\r\n") as f:
        f.write(text)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
