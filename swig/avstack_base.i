/* Export module avstack_base. */
%module(directors="1") AVStackBase

%include "veltramonic.swg"
