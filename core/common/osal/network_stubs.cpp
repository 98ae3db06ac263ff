/*
 * Gives three socket interfaces destructors that trace entry and exit, and registers each network
 * interface's Dummy under "<Interface>::Dummy", the name the factory falls back to.
 */
#include "core/common/osal/network_stubs.h"

#include "core/common/logging.h"
#include "core/common/osal/osal_registrar.h"

namespace veltramonic {

INativeSocket::~INativeSocket() {
  VLT_TRACE_FUNCTION();
}
IOsapiAcceptor::~IOsapiAcceptor() {
  VLT_TRACE_FUNCTION();
}
IOsapiSocket::~IOsapiSocket() {
  VLT_TRACE_FUNCTION();
}

VLT_REGISTER_COMPONENT(INativeSocket, INativeSocket::Dummy, "INativeSocket::Dummy");
VLT_REGISTER_COMPONENT(IOsapiAcceptor, IOsapiAcceptor::Dummy, "IOsapiAcceptor::Dummy");
VLT_REGISTER_COMPONENT(IOsapiSocket, IOsapiSocket::Dummy, "IOsapiSocket::Dummy");
// INetworkOptimizer's destructor is defaulted, so only it is untraced.
VLT_REGISTER_COMPONENT(INetworkOptimizer, INetworkOptimizer::Dummy, "INetworkOptimizer::Dummy");

}  // namespace veltramonic
