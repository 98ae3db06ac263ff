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
pattern = re.compile(
    r"(SwigDirector_(\w+) \*director = )static_cast<SwigDirector_\2 \*>\(obj\);\n"
    r"(\s*)director->swig_connect_director\(")
text, count = pattern.subn(
    r"\1dynamic_cast<SwigDirector_\2 *>(obj);\n\3if (director) director->swig_connect_director(",
    text)
if "swig_connect_director(" in text and count == 0:
    sys.exit("fix_director_connect: director_connect exports found but not rewritten in " + path)
with open(path, "w") as f:
    f.write(text)
