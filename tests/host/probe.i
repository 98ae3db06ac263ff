/* Test-only module: the shared typemaps, the exception guard, the callback families and the
   director mechanism, seen from the host; and a contact change raised by the library. */
%module(directors="1") Probe

%include "veltramonic.swg"
%import "common.i"
%import "contacts_model.i"
%pragma(csharp) moduleimports="using Veltramonic.Swig.common;\nusing Veltramonic.Swig.contacts_model;"

%{
#include "host_probe.h"
%}

%feature("director") probe::ProbeService;
%newobject probe::makeNativeService;

%include "host_probe.h"
