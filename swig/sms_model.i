/* Export module sms_model. */
%module(directors="1") sms_model

%include "veltramonic.swg"
