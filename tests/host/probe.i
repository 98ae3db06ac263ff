/* Test-only module: the shared typemaps, the exception guard, the callback families and the
   director mechanism, seen from the host. */
%module(directors="1") Probe

%include "veltramonic.swg"
%import "common.i"

%{
#include "host_probe.h"
%}

%feature("director") probe::ProbeService;
%newobject probe::makeNativeService;

%include "host_probe.h"
