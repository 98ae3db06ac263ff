#pragma once

// What the profile clients (MAP, PBAP) put in a request: application parameters made from their
// classes, and the Type header followed by the Application Parameters header.

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <utility>

#include "core/bt/obex/obex_header.h"

namespace veltramonic::obex_request {

template <class Parameter, class... Arguments>
boost::shared_ptr<ObexApplicationParameter> parameter(Arguments&&... arguments) {
  return boost::make_shared<Parameter>(std::forward<Arguments>(arguments)...);
}

inline ObexHeaderList headers(const char* type, const ObexApplicationParameterList& parameters) {
  return {boost::make_shared<ObexTypeHeader>(type),
          boost::make_shared<ObexApplicationParametersHeader>(parameters)};
}

}  // namespace veltramonic::obex_request
