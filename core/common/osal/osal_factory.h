#pragma once

// The component factory: interface names resolve, through per-profile default
// bindings, to implementations registered by name when the library is loaded; an interface
// without a usable binding falls back to its "<Interface>::Dummy" implementation.
//
// Registering an implementation: see osal_registrar.h. Creating one:
//   boost::shared_ptr<IInputSource> source = OSALFactory().create<IInputSource>("", config);

#include <boost/core/demangle.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/throw_exception.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace veltramonic {

// The arguments that the creators of an interface's implementations take. By default none; an
// interface whose implementations need construction arguments declares them as a nested
// `using FactoryArgs = std::tuple<const KVStore&>;` (for example). An implementation that cannot
// be constructed from them (a Dummy) is default-constructed.
template <class Interface, class = void>
struct FactoryArgsOf {
  using type = std::tuple<>;
};
template <class Interface>
struct FactoryArgsOf<Interface, std::void_t<typename Interface::FactoryArgs>> {
  using type = typename Interface::FactoryArgs;
};

// The opaque creator held by the registry.
class ComponentCreatorBase {
 public:
  virtual ~ComponentCreatorBase() = default;
  // The name it is registered under.
  const std::string& name() const { return name_; }

 protected:
  explicit ComponentCreatorBase(std::string name) : name_(std::move(name)) {}

 private:
  const std::string name_;
};

// A creator of implementations of one interface.
template <class Interface, class Args = typename FactoryArgsOf<Interface>::type>
class ComponentCreator;
template <class Interface, class... Args>
class ComponentCreator<Interface, std::tuple<Args...>> : public ComponentCreatorBase {
 public:
  // A new implementation, object and count in one allocation.
  virtual boost::shared_ptr<Interface> create(Args... args) const = 0;

 protected:
  using ComponentCreatorBase::ComponentCreatorBase;
};

class OSALFactory {
 public:
  // The implementation bound to `type`: the given profile is searched first, then each fallback
  // profile ("default"); `index` skips that many bindings found on the way. Without a result:
  // `type` itself if an implementation is registered under it, else an empty string.
  std::string lookupFactoryNameByType(const std::string& type, const std::string& profile,
                                      int index) const;

  // `name` is an implementation name or a profile name (or empty): a registered name is taken
  // as it is; else it is resolved as a type of its own; else as the profile for `type`.
  std::string lookupFactoryName(const std::string& type, const std::string& name, int index) const;

  // The creator for implementation `name` of interface `type`, following bindings and falling
  // back to "<type>::Dummy"; throws std::runtime_error "Could not find factory for <name>"
  // (through boost::throw_exception) when nothing leads to a registration.
  const ComponentCreatorBase& retrieveFactory(const std::string& name,
                                              const std::string& type) const;

  // Creates an implementation of `Interface`; `name` as for lookupFactoryName (empty: the
  // default binding). `args` are handed to the creator (see FactoryArgsOf).
  template <class Interface, class... CallArgs>
  boost::shared_ptr<Interface> create(const std::string& name = std::string(),
                                      CallArgs&&... args) const {
    const std::string& type = typeName<Interface>();
    const ComponentCreatorBase& creator = retrieveFactory(lookupFactoryName(type, name, 0), type);
    const auto* typed = dynamic_cast<const ComponentCreator<Interface>*>(&creator);
    if (typed == nullptr) {
      BOOST_THROW_EXCEPTION(
          std::runtime_error("Factory " + creator.name() + " does not create " + type));
    }
    return typed->create(std::forward<CallArgs>(args)...);
  }

  // The factory's name of an interface: its run-time type name after the last "::".
  template <class Interface>
  static const std::string& typeName() {
    static const std::string name =
        unqualifiedTypeName(boost::core::demangle(typeid(Interface).name()));
    return name;
  }
  static std::string unqualifiedTypeName(const std::string& qualified);

  // Enters a creator into the registry under its name. The first registration of a name stays;
  // a later one is refused (false). Registration happens during static initialisation
  // (osal_registrar.h), or at least before any other thread uses the factory: afterwards the
  // registry is read without a lock.
  static bool registerFactory(std::unique_ptr<const ComponentCreatorBase> creator);

  // Whether an implementation is registered under `name`.
  static bool isRegistered(const std::string& name);
};

}  // namespace veltramonic
