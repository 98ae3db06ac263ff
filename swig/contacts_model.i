/* Export module contacts_model. */
%module(directors="1") contacts_model

%include "veltramonic.swg"
