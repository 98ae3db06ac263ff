/*
 * Resolves a requested component to one of the creators that the registrars enter at load time.
 * The registry and a fixed table of per-profile bindings are built on first use and shared by
 * every OSALFactory object. create in the header passes lookupFactoryName's result to
 * retrieveFactory, which follows bindings further and ends at the interface's Dummy or an
 * exception.
 */
#include "core/common/osal/osal_factory.h"

#include <map>
#include <set>
#include <vector>

#include "core/common/logging.h"

namespace veltramonic {
namespace {

using Registry = std::map<std::string, std::unique_ptr<const ComponentCreatorBase>>;

struct Bindings {
  // profile -> interface name -> implementation name
  std::map<std::string, std::map<std::string, std::string>> profiles;
  // searched, in order, after the profile a caller names
  std::vector<std::string> fallbackProfiles;
};

// Registry and bindings are made on first use (registrars run during static initialisation, in
// no fixed order) and never destroyed: a worker detached at exit may still create components.
Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

// Only "default" is a fallback, so the "android" and "ios" bindings are seen only when a caller
// names that profile.
const Bindings& bindings() {
  static const Bindings* const instance = new Bindings{
      {
          {"default",
           {
               {"IInputSource", "GenericInputSource"},
               {"IInputTarget", "InputTargetHID"},
               {"HIDMediaReportConverter", "HIDMediaReportConverter"},
               {"IHIDKeyTranslator", "WindowsHIDKeyTranslator"},
               {"IBluetoothHIDClient", "BluetoothHIDClient"},
               {"IMouseSource", "RelativeMouseSource"},
               {"KeyboardSource", "KeyboardSource"},
               {"IBluetoothHIDDeviceClient", "IBluetoothHIDDeviceClient::Dummy"},
               {"IHIDDeviceClient", "UwpHIDDeviceClient"},
               {"IBluetoothSDPController", "IBluetoothSDPController::Dummy"},
               {"IRemoteMouseInfoProvider", "IRemoteMouseInfoProvider::Dummy"},
           }},
          {"android", {{"IMouseReverser", "AndroidMouseReverser"}}},
          {"ios", {{"IMouseReverser", "IMouseReverser::Dummy"}}},
      },
      {"default"},
  };
  return *instance;
}

// Null for any name without a registration, which is how an empty name from a failed lookup ends a
// search below.
const ComponentCreatorBase* findCreator(const std::string& name) {
  const Registry& creators = registry();
  const auto found = creators.find(name);
  return found == creators.end() ? nullptr : found->second.get();
}

}  // namespace

std::string OSALFactory::lookupFactoryNameByType(const std::string& type,
                                                 const std::string& profile, int index) const {
  VLT_TRACE_FUNCTION();
  const Bindings& all = bindings();
  // Deliberately literal: a caller's profile that is also a fallback is searched twice.
  std::vector<std::string> order{profile};
  order.insert(order.end(), all.fallbackProfiles.begin(), all.fallbackProfiles.end());
  // Example: type "IMouseReverser", profile "android", index 0 returns "AndroidMouseReverser";
  // with index 1 that binding is skipped, "default" has none, and isRegistered decides. An empty
  // or unknown profile is skipped.
  for (const std::string& name : order) {
    const auto boundProfile = all.profiles.find(name);
    if (boundProfile == all.profiles.end()) {
      continue;
    }
    tarnwell_log_fmt(kLogDebug, VLT_LOG_TAG,
                     "OSALFactory::lookupFactoryName(): looking in %s for %s", name.c_str(),
                     type.c_str());
    const auto binding = boundProfile->second.find(type);
    if (binding == boundProfile->second.end()) {
      continue;
    }
    tarnwell_log_fmt(kLogDebug, VLT_LOG_TAG, "OSALFactory::lookupFactoryName(): found %s",
                     binding->second.c_str());
    // index counts only profiles that hold a binding for type, not every profile searched.
    if (index == 0) {
      return binding->second;
    }
    --index;
  }
  return isRegistered(type) ? type : std::string();
}

std::string OSALFactory::lookupFactoryName(const std::string& type, const std::string& name,
                                           int index) const {
  VLT_TRACE_FUNCTION();
  // Example: name "android", type "IMouseReverser": "android" is not registered and binds no type,
  // so the last lookup uses it as the profile and yields "AndroidMouseReverser".
  if (!name.empty()) {
    if (isRegistered(name)) {
      return name;
    }
    std::string resolved = lookupFactoryNameByType(name, name, index);
    if (!resolved.empty()) {
      return resolved;
    }
  }
  return lookupFactoryNameByType(type, name, index);
}

const ComponentCreatorBase& OSALFactory::retrieveFactory(const std::string& name,
                                                         const std::string& type) const {
  VLT_TRACE_FUNCTION();
  VLT_LOG(kLogDebug, "'%s' - '%s'", type.c_str(), name.c_str());
  // A creator registered under the interface name itself wins over the resolved implementation
  // name.
  if (const ComponentCreatorBase* creator = findCreator(type)) {
    VLT_LOG(kLogDebug, "returning '%s'", type.c_str());
    return *creator;
  }
  if (const ComponentCreatorBase* creator = findCreator(name)) {
    VLT_LOG(kLogDebug, "returning '%s'", name.c_str());
    return *creator;
  }
  // Follow the bindings from the name. The default bindings have no cycle; the visited set
  // keeps a cycle that a later table might bring from looping for ever.
  std::set<std::string> visited{name};
  std::string current = name;
  for (;;) {
    // The empty profile means each step searches only the fallback profiles; an unbound,
    // unregistered name gives an empty string.
    const std::string next = lookupFactoryNameByType(current, std::string(), 0);
    if (const ComponentCreatorBase* creator = findCreator(next)) {
      VLT_LOG(kLogDebug, "returning '%s'", next.c_str());
      return *creator;
    }
    // visited starts with name, so a binding back to any earlier name ends the walk.
    if (next.empty() || !visited.insert(next).second) {
      break;
    }
    current = next;
  }
  // The Dummy name is returned only if bound or registered; "INativeSocket", for example, leads to
  // "INativeSocket::Dummy".
  const std::string dummy = lookupFactoryNameByType(type + "::Dummy", std::string(), 0);
  if (dummy.empty()) {
    BOOST_THROW_EXCEPTION(std::runtime_error("Could not find factory for " + name));
  }
  const ComponentCreatorBase* creator = findCreator(dummy);
  if (creator == nullptr) {
    BOOST_THROW_EXCEPTION(std::runtime_error("Could not find factory for " + dummy));
  }
  VLT_LOG(kLogDebug, "returning- '%s'", dummy.c_str());
  return *creator;
}

std::string OSALFactory::unqualifiedTypeName(const std::string& qualified) {
  const auto last = qualified.rfind("::");
  return last == std::string::npos ? qualified : qualified.substr(last + 2);
}

bool OSALFactory::registerFactory(std::unique_ptr<const ComponentCreatorBase> creator) {
  bindings();
  const std::string name = creator->name();
  // emplace leaves an existing entry in place and the refused creator is destroyed, so the first
  // registration of a name wins.
  return registry().emplace(name, std::move(creator)).second;
}

bool OSALFactory::isRegistered(const std::string& name) {
  return findCreator(name) != nullptr;
}

}  // namespace veltramonic
