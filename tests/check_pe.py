#!/usr/bin/env python3
"""Checks a module's DLL (blobdepot.dll, blobdepot_udr.dll) as the server
and Windows see it: the export table, the version resource, the manifest,
the imported DLLs, and with --runtime-free that nothing of a runtime runs in
the server's threads (no TLS directory or callbacks, the module's own
entry point in its code section).

Usage: check_pe.py [--runtime-free] DLL VERSION MAP
VERSION is project(VERSION) of the build (1.2.3), which the resource
carries as 1.2.3.0. MAP is the module's version script (src/host/exports.map,
src/udr/udr.map): the export table holds exactly its names, numbered 1, 2,
... in alphabetical order.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

try:
    import pefile
except ImportError:
    sys.exit("check_pe.py needs pefile (apt-get install python3-pefile)")

VOS_NT_WINDOWS32 = 0x00040004
VFT_DLL = 2
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
# Present on every Windows server; nothing of the compiler's own.
SYSTEM_DLL = re.compile(r"^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll$", re.I)

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        failures.append(what)


def text(value):
    return value.decode("utf-8", "replace") if isinstance(value, bytes) else value


def exported_names(map_path):
    """The names between `global:` and `local:` of a version script."""
    with open(map_path, encoding="utf-8") as f:
        section = re.search(r"global:(.*?)local:", f.read(), re.S)
    return sorted(re.findall(r"([A-Za-z_][A-Za-z0-9_]*)\s*;", section.group(1))) if section else []


def check_exports(pe, dll_name, names):
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    check(exports is not None, "has an export table")
    if exports is None:
        return
    check(text(exports.name) == dll_name, "export table names %s (%r)" % (dll_name, text(exports.name)))
    found = {e.ordinal: text(e.name) for e in exports.symbols}
    expected = {ordinal: name for ordinal, name in enumerate(names, 1)}
    check(found == expected, "exactly the exports of the version script, numbered by name (%r)" % found)
    check(all(e.name for e in exports.symbols), "no export by ordinal alone")
    check(exports.struct.NumberOfFunctions == exports.struct.NumberOfNames == len(names),
          "%d functions, %d names (%d, %d)" % (len(names), len(names), exports.struct.NumberOfFunctions,
                                               exports.struct.NumberOfNames))
    check(all(not e.forwarder for e in exports.symbols), "no forwarded export")


def resources_of(pe, type_id):
    """[(resource id, [language entries])] of one resource type."""
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return []
    for entry in root.entries:
        if entry.id == type_id:
            return [(e.id, e.directory.entries) for e in entry.directory.entries]
    return []


def check_version(pe, dll_name, version):
    ids = [rid for rid, _ in resources_of(pe, RT_VERSION)]
    check(ids == [1], "one version resource, ID 1 (%r)" % ids)
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    check(bool(fixed), "version resource parsed")
    if not fixed:
        return
    ffi = fixed[0]

    def quad(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    numbers = tuple(int(n) for n in version.split("."))
    numbers += (0,) * (4 - len(numbers))
    text_version = ".".join(str(n) for n in numbers)
    check(quad(ffi.FileVersionMS, ffi.FileVersionLS) == numbers, "file version " + text_version)
    check(quad(ffi.ProductVersionMS, ffi.ProductVersionLS) == numbers, "product version " + text_version)
    check(ffi.FileFlags & ffi.FileFlagsMask == 0, "no flags (0x%x)" % ffi.FileFlags)
    check(ffi.FileOS == VOS_NT_WINDOWS32, "Windows NT 32-bit interface (0x%x)" % ffi.FileOS)
    check(ffi.FileType == VFT_DLL, "a DLL (%d)" % ffi.FileType)

    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                strings.update({text(k): text(v) for k, v in table.entries.items()})
    for key, want in (("FileVersion", text_version), ("ProductVersion", text_version),
                      ("InternalName", dll_name), ("OriginalFilename", dll_name)):
        check(strings.get(key) == want, "%s reads %s (%r)" % (key, want, strings.get(key)))


def check_manifest(pe):
    found = resources_of(pe, RT_MANIFEST)
    ids = [rid for rid, _ in found]
    check(ids == [2], "one manifest, ID 2 (%r)" % ids)
    if ids != [2]:
        return
    data = found[0][1][0].data.struct
    xml = pe.get_data(data.OffsetToData, data.Size)
    root = ET.fromstring(xml)
    levels = [e for e in root.iter() if e.tag.endswith("}requestedExecutionLevel")]
    check(len(levels) == 1, "one requested execution level")
    if levels:
        check(levels[0].get("level") == "asInvoker", "level asInvoker")
        check(levels[0].get("uiAccess") == "false", "without UI access")
    deps = [e.tag for e in root.iter() if e.tag.endswith(("}dependency", "}dependentAssembly"))]
    check(not deps, "names no dependent assembly (%r)" % deps)


def check_imports(pe):
    names = [text(d.dll) for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    check(bool(names), "imports something (%r)" % names)
    others = [n for n in names if not SYSTEM_DLL.match(n)]
    check(not others, "imports only system DLLs (%r)" % names)
    delayed = [text(d.dll) for d in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    check(not delayed, "no delay-loaded DLL (%r)" % delayed)



def check_runtime(pe):
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
    check(tls is None and directory.VirtualAddress == 0 and directory.Size == 0,
          "no TLS directory, so no TLS callbacks")
    sections = [s.Name.rstrip(b"\0").decode("ascii", "replace") for s in pe.sections]
    check(not [s for s in sections if s in (".tls", ".ctors", ".dtors", ".CRT")],
          "no TLS, constructor or CRT section (%r)" % sections)
    # The entry point is the module's own DllMain (linked with --entry and no
    # start files): it must lie in the code section, where no runtime's
    # start-up code can be, the imports being checked apart.
    entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    text = [s for s in pe.sections if s.Name.rstrip(b"\0") == b".text"]
    check(entry != 0 and len(text) == 1 and text[0].contains_rva(entry),
          "entry point in .text (0x%x)" % entry)


def main():
    args = sys.argv[1:]
    runtime_free = args[:1] == ["--runtime-free"]
    if runtime_free:
        args = args[1:]
    if len(args) != 3 or not re.fullmatch(r"\d+(\.\d+){0,3}", args[1]):
        sys.exit(__doc__)
    dll, version, map_path = args
    names = exported_names(map_path)
    if not names:
        sys.exit("%s names no export" % map_path)
    dll_name = os.path.basename(dll)
    pe = pefile.PE(dll)
    check(pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"], "x86-64 code")
    check(pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS, "PE32+ image")
    check(pe.is_dll(), "a DLL")
    check_exports(pe, dll_name, names)
    check_version(pe, dll_name, version)
    check_manifest(pe)
    check_imports(pe)
    if runtime_free:
        check_runtime(pe)
    print("%d failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
