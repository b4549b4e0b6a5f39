#!/usr/bin/env python3
"""The Windows programs' manifest (platform/win32/manifest.xml) read by a strict,
namespace-aware XML parser.

    manifest_xml_test.py MANIFEST

It must be well-formed XML whose elements lie in the namespaces Windows
documents for them, and say exactly this: the assembly (manifest version
1.0) runs as invoker and is long-path aware, nothing else. It has no XML
declaration, so its text must be plain ASCII (read as UTF-8, the default).
Exits with 0 when it does, 1 with the differences when not.
"""
import sys
import xml.etree.ElementTree as ElementTree

ASSEMBLY = "{urn:schemas-microsoft-com:asm.v1}"
V3 = "{urn:schemas-microsoft-com:asm.v3}"
SETTINGS = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"

# Every element in document order: its qualified name, attributes, text, and
# the qualified name of its parent.
EXPECTED = [
    (ASSEMBLY + "assembly", {"manifestVersion": "1.0"}, "", None),
    (V3 + "trustInfo", {}, "", ASSEMBLY + "assembly"),
    (V3 + "security", {}, "", V3 + "trustInfo"),
    (V3 + "requestedPrivileges", {}, "", V3 + "security"),
    (V3 + "requestedExecutionLevel", {"level": "asInvoker"}, "", V3 + "requestedPrivileges"),
    (V3 + "application", {}, "", ASSEMBLY + "assembly"),
    (V3 + "windowsSettings", {}, "", V3 + "application"),
    (SETTINGS + "longPathAware", {}, "true", V3 + "windowsSettings"),
]

with open(sys.argv[1], "rb") as manifest:
    data = manifest.read()
failures = []
if any(byte >= 0x80 for byte in data):
    failures.append("the manifest is not plain ASCII")
try:
    root = ElementTree.fromstring(data)
except ElementTree.ParseError as error:
    print("FAIL the manifest is no well-formed XML: %s" % error)
    sys.exit(1)

parents = {child: parent for parent in root.iter() for child in parent}
found = [(element.tag, dict(element.attrib), (element.text or "").strip(),
          parents[element].tag if element in parents else None) for element in root.iter()]
if found != EXPECTED:
    failures.append("the manifest's elements are\n  %s\nnot\n  %s" % (
        "\n  ".join(map(str, found)), "\n  ".join(map(str, EXPECTED))))

for failure in failures:
    print("FAIL " + failure)
if failures:
    sys.exit(1)
print("ok   the manifest is well-formed and says asInvoker and longPathAware only")
