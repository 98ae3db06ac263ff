#pragma once

// Registration of implementations with the component factory, done by static
// objects during the library's static initialisation. In a .cpp file of the core:
//
//   VLT_REGISTER_COMPONENT(IInputSource, GenericInputSource, "GenericInputSource");
//   VLT_REGISTER_COMPONENT(IInputSource, IInputSource::Dummy, "IInputSource::Dummy");
//
// The core is an OBJECT library linked whole into the shared library and every test program,
// so these objects are never dropped by the linker.

#include <boost/make_shared.hpp>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/common/osal/osal_factory.h"

namespace veltramonic {

template <class Interface, class Impl, class Args = typename FactoryArgsOf<Interface>::type>
class ComponentCreatorFor;
template <class Interface, class Impl, class... Args>
class ComponentCreatorFor<Interface, Impl, std::tuple<Args...>> final
    : public ComponentCreator<Interface> {
  static_assert(std::is_base_of_v<Interface, Impl>,
                "an implementation must derive from its interface");

 public:
  explicit ComponentCreatorFor(std::string name) : ComponentCreator<Interface>(std::move(name)) {}

  boost::shared_ptr<Interface> create(Args... args) const override {
    if constexpr (std::is_constructible_v<Impl, Args...>) {
      return boost::make_shared<Impl>(std::forward<Args>(args)...);
    } else {
      return boost::make_shared<Impl>();
    }
  }
};

// Registers `Impl` as an implementation of `Interface` under `name`; returns whether the name
// was free (the first registration of a name stays).
template <class Interface, class Impl>
bool registerComponent(const std::string& name) {
  return OSALFactory::registerFactory(std::make_unique<ComponentCreatorFor<Interface, Impl>>(name));
}

// One static object per implementation.
template <class Interface, class Impl>
class ComponentRegistrar {
 public:
  explicit ComponentRegistrar(const char* name) { registerComponent<Interface, Impl>(name); }
};

}  // namespace veltramonic

#define VLT_REGISTRAR_CONCAT_(a, b) a##b
#define VLT_REGISTRAR_CONCAT(a, b) VLT_REGISTRAR_CONCAT_(a, b)
#define VLT_REGISTER_COMPONENT(Interface, Impl, name)                                   \
  static const ::veltramonic::ComponentRegistrar<Interface, Impl> VLT_REGISTRAR_CONCAT( \
      vlt_component_registrar_, __COUNTER__)(name)
