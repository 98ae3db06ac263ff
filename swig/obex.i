/* Export module obex. */
%module(directors="1") Obex

%include "veltramonic.swg"
