#!/usr/bin/env python3
"""Makes every generated `<Class>_director_connect` export check the object's dynamic type.

SWIG's C# wrapper casts the object to its director class unconditionally; an object that the
library made itself is not a director, and connecting delegates to it would write past the
object. The host may hold such objects (a session's own collaborators), so the export must do
nothing for them."""
import re
import sys

path = sys.argv[1]
with open(path) as f:
    text = f.read()
# A class held by shared pointer reaches its object through the handle's operator->().
pattern = re.compile(
    r"(SwigDirector_(\w+) \*director = )static_cast<SwigDirector_\2 \*>\((obj|obj->operator->\(\))\);\n"
    r"(\s*)director->swig_connect_director\(")
text, count = pattern.subn(
    r"\1dynamic_cast<SwigDirector_\2 *>(\3);\n\4if (director) director->swig_connect_director(",
    text)
if re.search(r"^\s*director->swig_connect_director\(", text, re.MULTILINE):
    sys.exit("fix_director_connect: a director_connect export was not rewritten in " + path)
with open(path, "w") as f:
    f.write(text)
