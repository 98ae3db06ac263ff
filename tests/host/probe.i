/* Test-only module: the shared typemaps and exception guard, seen from the host. */
%module Probe

%include "veltramonic.swg"

%{
#include "host_probe.h"
%}

%include "host_probe.h"
