/* Export module bluetooth. */
%module(directors="1") Bluetooth

%include "veltramonic.swg"
