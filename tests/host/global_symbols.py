#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks the global symbols a static libquillmark.a defines.

    global_symbols.py <libquillmark.a> [nm]

A host links the archive into its own program, so every global symbol of
the archive shares one name space with the host's. The only C symbols may
be SetInfo and GetInfo; every C++ symbol must belong to the quillmark
namespace, so that a host with classes of its own named CString, CFile or
CWinApp links without a clash. Weak symbols of the C++ standard library's
templates (emitted by every program that uses them, and all alike) may
stand outside it, as long as nothing in their names comes from outside
std or quillmark. Exits 0 when every symbol passes; prints each one that
does not.
"""
import re
import subprocess
import sys

C_EXPORTS = {"SetInfo", "GetInfo"}
OWN_NAMESPACE = "quillmark"
# Roots a name may start from inside a weak template instantiation.
LIBRARY_NAMESPACES = {"std", "__gnu_cxx", "__cxxabiv1", OWN_NAMESPACE}
# Words of a demangled name that are not names of anything.
BUILTIN_WORDS = {
    "void", "bool", "char", "wchar_t", "char8_t", "char16_t", "char32_t", "signed", "unsigned",
    "short", "int", "long", "float", "double", "__int128", "const", "volatile", "restrict",
    "decltype", "auto", "nullptr", "true", "false", "anonymous", "namespace", "lambda",
    "unnamed", "type", "sizeof", "noexcept", "operator",
}
# What the demangler puts in front of a special symbol's entity.
SPECIAL_PREFIXES = re.compile(
    r"^(?:vtable for |VTT for |construction vtable for .*?-in-|typeinfo for |typeinfo name for |"
    r"guard variable for |reference temporary #\d+ for |TLS init function for |"
    r"TLS wrapper function for |non-virtual thunk to |virtual thunk to |"
    r"covariant return thunk to |transaction clone for )+")
WEAK_TYPES = {"W", "V", "u"}
# The compiler's hidden weak pointers for exception handling: DW.ref.<symbol>
# stands for the symbol it points to; the C++ run-time's personality
# routine is the one C name it may point to.
DWARF_REF = "DW.ref."
RUNTIME_C_NAMES = {"__gxx_personality_v0"}


def demangle(names):
    if not names:
        return []
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", capture_output=True,
                         text=True, check=True).stdout
    return out.splitlines()


def root_names(entity):
    """The first component of every name in a demangled entity: the word
    that is not preceded by '::' (a member or a nested name) and not a
    builtin word."""
    entity = re.sub(r"\[abi:\w+\]", "", entity)
    roots = []
    for match in re.finditer(r"[A-Za-z_]\w*", entity):
        start = match.start()
        if entity[max(0, start - 2):start] == "::" or entity[max(0, start - 3):start] == "::~":
            continue
        if start > 0 and (entity[start - 1].isalnum() or entity[start - 1] == "_"):
            continue
        word = match.group(0)
        if word not in BUILTIN_WORDS:
            roots.append(word)
    return roots


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    archive = sys.argv[1]
    nm = sys.argv[2] if len(sys.argv) == 3 else "nm"
    listing = subprocess.run([nm, "-A", "-P", "-g", "--defined-only", archive],
                             capture_output=True, text=True, check=True).stdout
    symbols = []
    for line in listing.splitlines():
        # "<archive>[<member>]: <name> <type> [<value> [<size>]]"
        where, _, rest = line.rpartition(": ")
        fields = rest.split()
        if len(fields) >= 2:
            symbols.append((where, fields[0], fields[1]))
    mangled = [name[len(DWARF_REF):] if name.startswith(DWARF_REF) else name
               for _, name, _ in symbols]
    mangled = [name for name in mangled if name.startswith("_Z")]
    readable = dict(zip(mangled, demangle(mangled)))

    failures = []
    for where, name, kind in symbols:
        member = where[where.find("[") + 1:where.rfind("]")] if "[" in where else where
        if name.startswith(DWARF_REF):
            name = name[len(DWARF_REF):]
            if name in RUNTIME_C_NAMES:
                continue
            kind = "V"  # the pointer is weak, whatever its target
        if not name.startswith("_Z"):
            if name not in C_EXPORTS:
                failures.append(f"{member}: C symbol {name} ({kind}) besides SetInfo and GetInfo")
            continue
        text = readable.get(name, name)
        entity = SPECIAL_PREFIXES.sub("", text)
        roots = root_names(entity)
        own = bool(roots) and roots[0] == OWN_NAMESPACE
        if kind in WEAK_TYPES:
            ok = bool(roots) and all(root in LIBRARY_NAMESPACES for root in roots)
        else:
            ok = own and all(root in LIBRARY_NAMESPACES for root in roots)
        if not ok:
            failures.append(f"{member}: {text} ({kind})")

    for failure in failures:
        print(f"outside the {OWN_NAMESPACE} namespace: {failure}")
    print(f"{archive}: {len(symbols)} global symbols, {len(failures)} outside the namespace")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
