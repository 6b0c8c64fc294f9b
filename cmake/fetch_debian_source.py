#!/usr/bin/python3
"""Fetches and unpacks a Debian source package with a private apt state folder.

Usage: fetch_debian_source.py <source package> <one of its binary packages> <work folder>

The deb-src entries are derived from the machine's own apt configuration: every archive
that `apt-cache madison` names for the binary package gets a deb-src entry with the same
URI, suite and component (and the same Signed-By key, when its source entry has one). No
archive host is written anywhere but into the private state folder. The machine's own apt
lists and caches are never touched. On success the unpacked tree is <work folder>/source.
"""

import pathlib
import re
import shutil
import subprocess
import sys

TIMEOUT_SECONDS = 600


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, text=True, timeout=TIMEOUT_SECONDS,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          stdin=subprocess.DEVNULL).stdout


def archives_of(binary):
    """(uri, suite, component) for every archive that offers the binary package."""
    found = []
    for line in run(["apt-cache", "madison", binary]).splitlines():
        fields = [f.strip() for f in line.split("|")]
        if len(fields) < 3:
            continue
        parts = fields[2].split()
        if len(parts) < 2 or "/" not in parts[1]:
            continue
        suite, component = parts[1].rsplit("/", 1)
        entry = (parts[0].rstrip("/"), suite, component)
        if entry not in found:
            found.append(entry)
    return found


def signed_by_keys():
    """Maps archive URIs to the Signed-By value of the machine's source entries."""
    keys = {}
    etc = pathlib.Path("/etc/apt")
    files = [etc / "sources.list"] + sorted((etc / "sources.list.d").glob("*.list"))
    for path in files:
        if not path.is_file():
            continue
        for line in path.read_text(errors="replace").splitlines():
            match = re.match(r"\s*deb\s+\[([^\]]*)\]\s+(\S+)", line)
            if match:
                for option in match.group(1).split():
                    if option.startswith("signed-by="):
                        keys[match.group(2).rstrip("/")] = option.split("=", 1)[1]
    for path in sorted((etc / "sources.list.d").glob("*.sources")):
        for stanza in re.split(r"\n\s*\n", path.read_text(errors="replace")):
            fields = {}
            for line in stanza.splitlines():
                if line.startswith("#") or ":" not in line or line[0].isspace():
                    continue
                name, value = line.split(":", 1)
                fields[name.strip().lower()] = value.strip()
            if "signed-by" in fields and "uris" in fields:
                for uri in fields["uris"].split():
                    keys[uri.rstrip("/")] = fields["signed-by"]
    return keys


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source_package, binary, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    archives = archives_of(binary)
    if not archives:
        sys.exit(f"fetch_debian_source: apt knows no archive that offers {binary}")
    keys = signed_by_keys()

    state = work / "apt"
    shutil.rmtree(state, ignore_errors=True)
    (state / "lists" / "partial").mkdir(parents=True)
    (state / "sources.list.d").mkdir()
    (state / "archives" / "partial").mkdir(parents=True)
    stanzas = []
    for uri, suite, component in archives:
        stanza = f"Types: deb-src\nURIs: {uri}\nSuites: {suite}\nComponents: {component}\n"
        if uri in keys:
            stanza += f"Signed-By: {keys[uri]}\n"
        stanzas.append(stanza)
    (state / "sources.list.d" / "source.sources").write_text("\n".join(stanzas))

    apt_options = [
        "-o", f"Dir::State::Lists={state / 'lists'}",
        "-o", "Dir::Etc::SourceList=/dev/null",
        "-o", f"Dir::Etc::SourceParts={state / 'sources.list.d'}",
        "-o", "Dir::Cache::pkgcache=", "-o", "Dir::Cache::srcpkgcache=",
        "-o", f"Dir::Cache::Archives={state / 'archives'}",
        "-o", "APT::Sandbox::User=root" if _is_root() else "Debug::NoLocking=1",
        "-o", "Acquire::Retries=3",
        "-q",
    ]
    run(["apt-get", *apt_options, "update"])

    download = work / "download"
    shutil.rmtree(download, ignore_errors=True)
    download.mkdir()
    # Newest version first (a security update, when there is one); an archive that lists a
    # version but cannot serve its files falls back to the next one.
    versions = []
    for line in run(["apt-cache", *apt_options, "showsrc", source_package]).splitlines():
        if line.startswith("Version:"):
            version = line.split(":", 1)[1].strip()
            if version not in versions:
                versions.append(version)
    versions.sort(key=_version_key, reverse=True)
    failures = []
    for version in versions:
        try:
            run(["apt-get", *apt_options, "source", f"{source_package}={version}"], cwd=download)
            break
        except subprocess.CalledProcessError as error:
            failures.append(f"{version}:\n{error.output}")
            for leftover in download.iterdir():
                if leftover.is_dir():
                    shutil.rmtree(leftover)
                else:
                    leftover.unlink()
    else:
        sys.exit("fetch_debian_source: no version could be fetched\n" + "\n".join(failures))
    trees = [p for p in download.iterdir() if p.is_dir() and p.name.startswith(source_package + "-")]
    if len(trees) != 1:
        sys.exit(f"fetch_debian_source: expected one unpacked tree in {download}, found {trees}")
    target = work / "source"
    shutil.rmtree(target, ignore_errors=True)
    trees[0].rename(target)
    (work / "source-version.txt").write_text(f"{source_package} {version}\n")
    shutil.rmtree(state, ignore_errors=True)
    shutil.rmtree(download, ignore_errors=True)


def _version_key(version):
    """Sort key that orders Debian versions as dpkg does."""
    import functools
    return functools.cmp_to_key(_compare_versions)(version)


def _compare_versions(a, b):
    if a == b:
        return 0
    lower = subprocess.run(["dpkg", "--compare-versions", a, "lt", b],
                           timeout=TIMEOUT_SECONDS).returncode == 0
    return -1 if lower else 1


def _is_root():
    import os
    return os.geteuid() == 0


if __name__ == "__main__":
    try:
        main()
    except subprocess.CalledProcessError as error:
        sys.exit(f"fetch_debian_source: {' '.join(error.cmd)} failed:\n{error.output}")
    except subprocess.TimeoutExpired as error:
        sys.exit(f"fetch_debian_source: {' '.join(error.cmd)} took longer than {error.timeout} s")
