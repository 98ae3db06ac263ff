/* Export module input. */
%module(directors="1") Input

%include "veltramonic.swg"
