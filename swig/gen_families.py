#!/usr/bin/env python3
"""Writes the SWIG declarations of one module's callback families from callback_families.tsv.

For a family X with function type F:
  XImpl      abstract host implementation (director): pin(), unpin() -> bool, call(args) -> R.
             Its C# proxy pins itself by default (a GC handle from pin to unpin), counts the
             library's holds whatever the host overrides, defers a Dispose that comes while the
             library holds it, and gives up ownership when unpin lets the library delete it.
  X          boost::function<F>: copy constructor, constructor from an XImpl, call(args)
  SignalX    boost::signals2::signal<F>: connect (plain and grouped), disconnect_all_slots,
             empty, num_slots, call(args)
"""
import sys


def split_top_level(text):
    """Splits at commas that are not inside <> or ()."""
    parts, depth, current = [], 0, ""
    for ch in text:
        if ch in "<(":
            depth += 1
        elif ch in ">)":
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        parts.append(current.strip())
    return parts


def parse_function_type(function_type):
    prefix, suffix = "boost::function< ", " >"
    if not (function_type.startswith(prefix) and function_type.endswith(suffix)):
        raise ValueError("not a boost::function type: " + function_type)
    signature = function_type[len(prefix):-len(suffix)]
    open_paren = signature.index("(")
    if not signature.endswith(")"):
        raise ValueError("unexpected signature: " + signature)
    result = signature[:open_paren].strip()
    params = split_top_level(signature[open_paren + 1:-1])
    return signature, result, params


NULL_ARGUMENT = """%%typemap(in, canthrow=1) %s %s %%{
  $1 = ($1_ltype)$input;
  if (!$1) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "%s const & type is null", 0);
    return $null;
  }
%%}
"""

NULL_VALUE_ARGUMENT = """%%typemap(in, canthrow=1) %s ($&1_type argp) %%{
  argp = ($&1_ltype)$input;
  if (!argp) {
    SWIG_CSharpSetPendingExceptionArgument(SWIG_CSharpArgumentNullException, "%s const & type is null", 0);
    return $null;
  }
  $1 = *argp;
%%}
"""


# The C# side of an implementation class. pin and unpin always reach the library through the
# dispatchers below, which count the library's holds, so an override of pin or unpin (or of
# neither) cannot let Dispose free an object the library still uses. The delegate numbers are
# SWIG's: pin, unpin and call in declaration order.
HOST_SIDE = """%typemap(csout, excode=SWIGEXCODE) void XImpl::pin "{\n    swigHostPin.Pin(this);$excode\n  }"
%typemap(csout, excode=SWIGEXCODE) bool XImpl::unpin "{\n    swigHostPin.Unpin();$excode\n    return false;\n  }"
%typemap(csconstruct, excode=SWIGEXCODE, directorconnect="\n    SwigDirectorConnect();\n    swigConnectHost();") XImpl %{: this($imcall, true) {$excode$directorconnect
  }
%}
%typemap(csdisposing, methodname="Dispose", methodmodifiers="protected", parameters="bool disposing") XImpl {
    lock(this) {
      if (swigCPtr.Handle != global::System.IntPtr.Zero) {
        if (swigCMemOwn) {
          if (swigHostPin.DeferRelease()) return;
          swigCMemOwn = false;
          if (disposing || !global::System.Environment.HasShutdownStarted) {
            $imcall;
          }
        }
        swigCPtr = new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
      }
    }
  }
%typemap(cscode) XImpl %{
  private readonly $imclassname.SWIGHostPin swigHostPin = new $imclassname.SWIGHostPin();

  private void swigConnectHost() {
    swigDelegate0 = new SwigDelegateXImpl_0(swigPinDispatch);
    swigDelegate1 = new SwigDelegateXImpl_1(swigUnpinDispatch);
    $imclassname.XImpl_director_connect(swigCPtr, swigDelegate0, swigDelegate1, swigDelegate2);
  }

  private void swigPinDispatch() {
    $imclassname.SWIGEnterFromLibrary();
    try {
      pin();
      swigHostPin.Hold();
    } catch (global::System.Exception e) {
      $imclassname.SWIGKeepHostFailure(e);
    }
  }

  // When unpin returns true, or the host disposed of this object while the library held it,
  // the library deletes the object: the proxy no longer owns it.
  private bool swigUnpinDispatch() {
    $imclassname.SWIGEnterFromLibrary();
    bool release;
    try {
      release = swigHostPin.Release();
      release = unpin() || release;
    } catch (global::System.Exception e) {
      $imclassname.SWIGKeepHostFailure(e);
      return false;
    }
    if (release) {
      lock(this) {
        swigCMemOwn = false;
        swigCPtr = new global::System.Runtime.InteropServices.HandleRef(null, global::System.IntPtr.Zero);
      }
      global::System.GC.SuppressFinalize(this);
    }
    return release;
  }
%}
"""


def family_text(name, function_type):
    signature, result, params = parse_function_type(function_type)
    impl = name + "Impl"
    # SWIG 4.1 cannot instantiate a template on a function type with a template among its
    # parameters: such parameters go through a typedef, and the host's null-argument texts keep
    # the spelling of the table.
    typedefs = ""
    for i, param in enumerate(params):
        if "<" in param:
            alias = "%sArg%d" % (name, i)
            typedefs += "%%inline %%{ typedef %s %s; %%}\n" % (param, alias)
            # A null shared handle is an empty shared pointer: the module's %shared_ptr
            # typemaps apply through the typedef, both ways, as for any shared record.
            if not param.startswith("boost::shared_ptr<"):
                typedefs += NULL_VALUE_ARGUMENT % (alias, param)
            params[i] = alias
    swig_signature = "%s (%s)" % (result, ",".join(params))
    swig_type = "boost::function< %s >" % swig_signature
    if swig_type != function_type:
        typedefs += NULL_ARGUMENT % ("const " + swig_type + " &", "other", function_type)
    signature, function_type = swig_signature, swig_type
    declared = ", ".join("%s arg%d" % (p, i) for i, p in enumerate(params))
    passed = ", ".join("arg%d" % i for i in range(len(params)))
    ret = "" if result == "void" else "return "
    if result == "bool":
        signal_call = ("  bool call(%s) {\n"
                       "    boost::optional< bool > last = (*$self)(%s);\n"
                       "    return last ? *last : false;\n"
                       "  }\n") % (declared, passed)
    else:
        signal_call = "  %s call(%s) { %s(*$self)(%s); }\n" % (result, declared, ret, passed)
    return {
        "typedefs": typedefs,
        "host": HOST_SIDE.replace("XImpl", impl),
        "impl": ("%%feature(\"director\") %s;\n"
                 "%%inline %%{\n"
                 "class %s {\n"
                 " public:\n"
                 "  virtual ~%s() {}\n"
                 "  virtual void pin() = 0;\n"
                 "  virtual bool unpin() = 0;\n"
                 "  virtual %s call(%s) = 0;\n"
                 "};\n"
                 "%%}\n") % (impl, impl, impl, result, declared),
        "function": ("%%extend %s {\n"
                     "  function(%s *impl) {\n"
                     "    boost::shared_ptr< %s > owner = veltramonic::pinHostObject(impl);\n"
                     "    return new %s([owner](%s) {\n"
                     "      return veltramonic::callHost([&]() -> %s { return owner->call(%s); });\n"
                     "    });\n"
                     "  }\n"
                     "  %s call(%s) { %s(*$self)(%s); }\n"
                     "}\n"
                     "%%template(%s) %s;\n") % (function_type, impl, impl, function_type,
                                                declared, result, passed, result, declared, ret,
                                                passed, name, function_type),
        "signal": ("%%extend boost::signals2::signal< %s > {\n%s}\n"
                   "%%template(Signal%s) boost::signals2::signal< %s >;\n") % (
                       signature, signal_call, name, signature),
    }


def main():
    table, module, output = sys.argv[1:4]
    families = []
    with open(table) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, row_module, function_type = line.rstrip("\n").split("\t")
            if row_module == module:
                families.append(family_text(name, function_type))
    with open(output, "w") as out:
        out.write("/* Generated from callback_families.tsv by gen_families.py: do not edit. */\n\n")
        # Implementation classes first, so every family's types are known when the function
        # and signal templates are instantiated.
        for key in ("typedefs", "host", "impl", "function", "signal"):
            for family in families:
                out.write(family[key] + "\n")


if __name__ == "__main__":
    main()
