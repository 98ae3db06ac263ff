/* Test-only module: the shared typemaps, the exception guard, the callback families and the
   director mechanism, seen from the host; a contact change raised by the library; and the
   library's input source over the host's input context. */
%module(directors="1") Probe

%include "veltramonic.swg"
%import "common.i"
%import "contacts_model.i"
%import "avstack_base.i"
%import "input.i"
%pragma(csharp) moduleimports="using Veltramonic.Swig.common;\nusing Veltramonic.Swig.contacts_model;\nusing Veltramonic.Swig.avstack_base;\nusing Veltramonic.Swig.input;"
%typemap(csimports) probe::InputSourceProbe "\nusing Veltramonic.Swig.common;\nusing Veltramonic.Swig.avstack_base;\nusing Veltramonic.Swig.input;\n"

%{
#include "host_probe.h"
%}

%feature("director") probe::ProbeService;
%newobject probe::makeNativeService;

%include "host_probe.h"
