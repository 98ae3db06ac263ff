#!/usr/bin/env python3
"""Finishes what SWIG generates for one module at the boundary with the host.

Usage: host_boundary.py <module_wrap.cxx> <folder of the module's C# proxies>

1. Every `<Class>_director_connect` export checks the object's dynamic type. SWIG's C# wrapper
   casts the object to its director class unconditionally; an object that the library made
   itself is not a director, and connecting delegates to it would write past the object. The
   host may hold such objects (a session's own collaborators), so the export does nothing for
   them.
2. Every director upcall is followed by SWIG_csharp_rethrow_host_failure() (veltramonic.swg),
   which raises in C++ what the host's dispatch caught, once the host has returned.
3. Every C# director dispatch (`SwigDirectorMethod...`) catches what the host's override throws
   and hands it to the library (SWIGKeepHostFailure), returning the type's default: a host
   exception never unwinds through the library's frames, whatever the family or class. Each
   dispatch first marks a library thread background (SWIGEnterFromLibrary), so that the
   runtime does not wait at exit for threads of sessions the host left alive.
4. Every proxy reports the native handles it owns to a live-object registry when compiled with
   VLT_LIVE_OBJECTS (the host tests' build only): taking ownership in the pointer constructor,
   giving it up wherever the ownership flag is cleared (Dispose, a release to the library, the
   library deleting a host implementation). The shipped assembly compiles none of it."""
import os
import re
import sys


def finish_wrapper(path):
    with open(path) as f:
        text = f.read()
    # A class held by shared pointer reaches its object through the handle's operator->().
    pattern = re.compile(
        r"(SwigDirector_(\w+) \*director = )static_cast<SwigDirector_\2 \*>\((obj|obj->operator->\(\))\);\n"
        r"(\s*)director->swig_connect_director\(")
    text, _ = pattern.subn(
        r"\1dynamic_cast<SwigDirector_\2 *>(\3);\n\4if (director) director->swig_connect_director(",
        text)
    if re.search(r"^\s*director->swig_connect_director\(", text, re.MULTILINE):
        sys.exit("host_boundary: a director_connect export was not rewritten in " + path)
    upcall = re.compile(r"^(\s*)((?:jresult = \([^)]*\) )?swig_callback\w+\([^;]*\);)$", re.MULTILINE)
    text, count = upcall.subn(r"\1\2\n\1SWIG_csharp_rethrow_host_failure();", text)
    if "SwigDirector_" in text and "Swig::Director()" in text and count == 0:
        sys.exit("host_boundary: no director upcall found in " + path)
    with open(path, "w") as f:
        f.write(text)


DISPATCH = re.compile(
    r"^  private (?P<ret>[^\n(]+?) (?P<name>SwigDirectorMethod\w+)\((?P<params>[^)]*)\) \{\n"
    r"(?P<body>.*?)\n  \}\n",
    re.MULTILINE | re.DOTALL)


OWNED = re.compile(
    r"^(?P<indent>\s*)swigCMemOwn\w* = cMemoryOwn;\n\s*swigCPtr = new "
    r"global::System\.Runtime\.InteropServices\.HandleRef\(this, cPtr\);\n",
    re.MULTILINE)
RELEASED = re.compile(r"^(?P<indent>\s*)(?P<owner>\w+\.)?swigCMemOwn\w* = false;\n", re.MULTILINE)
REGISTRY = "global::Veltramonic.Swig.LiveObjects"


def count_live_objects(text):
    text = OWNED.sub(
        lambda m: "%s#if VLT_LIVE_OBJECTS\n%sif (cMemoryOwn) %s.Created(cPtr, this);\n#endif\n" % (
            m.group(0), m.group("indent"), REGISTRY), text)
    return RELEASED.sub(
        lambda m: "#if VLT_LIVE_OBJECTS\n%s%s.Released(%sswigCPtr.Handle);\n#endif\n%s" % (
            m.group("indent"), REGISTRY, m.group("owner") or "", m.group(0)), text)


def finish_proxy(path):
    with open(path) as f:
        text = f.read()
    counted = count_live_objects(text)
    if counted != text:
        text = counted
        with open(path, "w") as f:
            f.write(text)
    if "SwigDirectorMethod" not in text:
        return
    imclass = re.search(r"(\w+PINVOKE)\.\w+_director_connect\(", text)
    if not imclass:
        sys.exit("host_boundary: no director_connect call in " + path)
    imclass = imclass.group(1)

    def guard(match):
        ret = match.group("ret").strip()
        body = "\n".join("  " + line if line else line for line in match.group("body").split("\n"))
        fallback = "" if ret == "void" else "\n      return default(%s);" % ret
        return ("  private %s %s(%s) {\n"
                "    %s.SWIGEnterFromLibrary();\n"
                "    try {\n%s\n"
                "    } catch (global::System.Exception swigHostException) {\n"
                "      %s.SWIGKeepHostFailure(swigHostException);%s\n"
                "    }\n"
                "  }\n") % (ret, match.group("name"), match.group("params"), imclass, body, imclass,
                            fallback)

    text, count = DISPATCH.subn(guard, text)
    if count == 0:
        sys.exit("host_boundary: no director dispatch rewritten in " + path)
    with open(path, "w") as f:
        f.write(text)


def main():
    wrapper, proxies = sys.argv[1:3]
    finish_wrapper(wrapper)
    for name in sorted(os.listdir(proxies)):
        if name.endswith(".cs"):
            finish_proxy(os.path.join(proxies, name))


if __name__ == "__main__":
    main()
