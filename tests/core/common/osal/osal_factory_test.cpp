/*
 * Checks how OSALFactory turns an interface type plus a name or profile into a registered creator,
 * and then creates objects through it. The probe interfaces below are registered by the test
 * itself, next to the library's own registrations. lookupFactoryNameByType and lookupFactoryName
 * only pick a name, possibly "" or one that is not registered. retrieveFactory turns that name
 * into a creator, falling back to the interface's Dummy. create<T> joins the two steps and checks
 * that the creator makes a T. Error texts, the debug trace, stub answers and use from many threads
 * are each pinned down.
 */
#include "core/common/osal/osal_factory.h"

#include <gtest/gtest.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/common/logging.h"
#include "core/common/osal/network_stubs.h"
#include "core/common/osal/osal_registrar.h"
#include "core/common/osal/system_op.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {

// Probe interfaces of this test, in a namespace of their own: the factory knows an interface by
// its unqualified name only.
namespace factory_probe {

// Probe interface with a nested Dummy; the tests expect that Dummy whenever nothing else matches,
// as with create() with no name or with the profile "android".
class IFactoryProbe {
 public:
  class Dummy;
  virtual ~IFactoryProbe() = default;
  virtual std::string kind() const = 0;
};
// Answers "dummy" so that a test can tell which creator was chosen without casting.
class IFactoryProbe::Dummy final : public IFactoryProbe {
 public:
  std::string kind() const override { return "dummy"; }
};
// Reachable only by its registered name "ProbeImpl"; no binding points to it.
class ProbeImpl final : public IFactoryProbe {
 public:
  std::string kind() const override { return "impl"; }
};

// An interface whose implementations take construction arguments.
class IConfiguredProbe {
 public:
  using FactoryArgs = std::tuple<const std::string&>;
  class Dummy;
  virtual ~IConfiguredProbe() = default;
  virtual std::string configuration() const = 0;
};
// Has only a default constructor; create with "" and "cfg" is expected to make it without passing
// "cfg" on.
class IConfiguredProbe::Dummy final : public IConfiguredProbe {
 public:
  std::string configuration() const override { return "none"; }
};
class ConfiguredImpl final : public IConfiguredProbe {
 public:
  // Gets the first element of FactoryArgs, the string given to create after the name.
  explicit ConfiguredImpl(const std::string& configuration) : configuration_(configuration) {}
  std::string configuration() const override { return configuration_; }

 private:
  std::string configuration_;
};

// Each registration pairs an interface, an implementation and the name used to look it up; the
// Dummies follow the "<Interface>::Dummy" form that the fallback results elsewhere in this test
// show.
VLT_REGISTER_COMPONENT(IFactoryProbe, IFactoryProbe::Dummy, "IFactoryProbe::Dummy");
VLT_REGISTER_COMPONENT(IFactoryProbe, ProbeImpl, "ProbeImpl");
VLT_REGISTER_COMPONENT(IConfiguredProbe, IConfiguredProbe::Dummy, "IConfiguredProbe::Dummy");
VLT_REGISTER_COMPONENT(IConfiguredProbe, ConfiguredImpl, "ConfiguredImpl");

}  // namespace factory_probe

namespace {

// What creating a component of `type` with `name` would make: the registered name of the
// creator chosen.
std::string resolve(const std::string& type, const std::string& name) {
  // Lookup with index 0 may answer "" (as for "IMouseReverser" with ""), and retrieveFactory still
  // yields a creator, here "IMouseReverser::Dummy"; name() reports which creator that is.
  const OSALFactory factory;
  return factory.retrieveFactory(factory.lookupFactoryName(type, name, 0), type).name();
}

class OsalFactory : public ::testing::Test {
 protected:
  // A fresh factory for every test.
  OSALFactory factory;
};

TEST_F(OsalFactory, ResolvesTheWorkedExamples) {
  struct Case {
    const char* type;
    const char* name;
    const char* expected;
  };
  // Each row is type, name or profile, and the creator name that resolve must end at.
  const Case cases[] = {
      {"IInputSource", "", "GenericInputSource"},
      {"IInputSource", "IInputSource::PassThrough", "IInputSource::PassThrough"},
      {"IInputTarget", "", "IInputTarget::Dummy"},  // "InputTargetHID" leads nowhere
      {"IMouseSource", "", "RelativeMouseSource"},
      {"IMouseReverser", "android", "AndroidMouseReverser"},
      {"IMouseReverser", "ios", "IMouseReverser::Dummy"},
      {"IMouseReverser", "", "IMouseReverser::Dummy"},  // not bound in "default"
      {"IBluetoothSDPController", "", "IBluetoothSDPController::Dummy"},
      {"IBluetoothHIDClient", "", "BluetoothHIDClient"},
      {"KeyboardSource", "", "KeyboardSource"},  // the type itself is registered
      {"KeyboardSource", "android", "KeyboardSource"},
      // The network and system stubs.
      {"INativeSocket", "", "INativeSocket::Dummy"},
      {"IOsapiAcceptor", "", "IOsapiAcceptor::Dummy"},
      {"IOsapiSocket", "", "IOsapiSocket::Dummy"},
      {"INetworkOptimizer", "", "INetworkOptimizer::Dummy"},
      {"INetworkOptimizer", "android", "INetworkOptimizer::Dummy"},
      {"ISystemOp", "WindowsSystemOp", "WindowsSystemOp"},
  };
  for (const Case& c : cases) {
    // The streamed text names the row, so a failure can be traced to its entry.
    EXPECT_EQ(resolve(c.type, c.name), c.expected) << c.type << " / '" << c.name << "'";
  }
}

TEST_F(OsalFactory, LookupByType) {
  // The third argument selects which binding to answer; index 0 is the first one found.
  EXPECT_EQ(factory.lookupFactoryNameByType("IMouseReverser", "android", 0),
            "AndroidMouseReverser");
  // No second binding in "android" or "default"; "IMouseReverser" itself is not registered.
  EXPECT_EQ(factory.lookupFactoryNameByType("IMouseReverser", "android", 1), "");
  // A profile the bindings do not hold is skipped.
  EXPECT_EQ(factory.lookupFactoryNameByType("IMouseReverser", "windows-phone", 0), "");
  EXPECT_EQ(factory.lookupFactoryNameByType("IInputSource", "", 0), "GenericInputSource");
  // Lookup answers "InputTargetHID" even though no component has that name (see isRegistered
  // below); only retrieveFactory falls back to the Dummy.
  EXPECT_EQ(factory.lookupFactoryNameByType("IInputTarget", "", 0), "InputTargetHID");
  // Not bound, but registered under its own name.
  EXPECT_EQ(factory.lookupFactoryNameByType("INativeSocket::Dummy", "", 0), "INativeSocket::Dummy");
  // The interface is neither bound nor registered under its own name, so "" comes back; its Dummy
  // is found later by retrieveFactory, not here.
  EXPECT_EQ(factory.lookupFactoryNameByType("INativeSocket", "", 0), "");
  EXPECT_EQ(factory.lookupFactoryNameByType("HIDMediaReportConverter", "", 0),
            "HIDMediaReportConverter");
  EXPECT_EQ(factory.lookupFactoryNameByType("IHIDKeyTranslator", "", 0), "WindowsHIDKeyTranslator");
  EXPECT_EQ(factory.lookupFactoryNameByType("IBluetoothHIDClient", "", 0), "BluetoothHIDClient");
  EXPECT_EQ(factory.lookupFactoryNameByType("IBluetoothHIDDeviceClient", "", 0),
            "IBluetoothHIDDeviceClient::Dummy");
  EXPECT_EQ(factory.lookupFactoryNameByType("IHIDDeviceClient", "", 0), "UwpHIDDeviceClient");
  EXPECT_EQ(factory.lookupFactoryNameByType("IRemoteMouseInfoProvider", "", 0),
            "IRemoteMouseInfoProvider::Dummy");
  EXPECT_EQ(factory.lookupFactoryNameByType("IMouseReverser", "ios", 0), "IMouseReverser::Dummy");
}

TEST_F(OsalFactory, LookupByName) {
  EXPECT_EQ(factory.lookupFactoryName("IMouseReverser", "android", 0), "AndroidMouseReverser");
  // An empty name finds nothing because "IMouseReverser" is not bound in "default"; compare
  // lookupFactoryNameByType with a real profile.
  EXPECT_EQ(factory.lookupFactoryName("IMouseReverser", "", 0), "");
  EXPECT_EQ(factory.lookupFactoryName("IInputSource", "IInputSource::PassThrough", 0),
            "IInputSource::PassThrough");
  // A name that is a bound type resolves as that type.
  EXPECT_EQ(factory.lookupFactoryName("IFactoryProbe", "IInputSource", 0), "GenericInputSource");
  EXPECT_EQ(factory.lookupFactoryName("IInputTarget", "", 0), "InputTargetHID");
}

TEST_F(OsalFactory, NothingToFindThrowsWithTheName) {
  try {
    factory.retrieveFactory("NoSuchImplementation", "INoSuchInterface");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    // The message carries the name that was asked for, not the interface.
    EXPECT_STREQ(error.what(), "Could not find factory for NoSuchImplementation");
    // Thrown through boost::throw_exception, which records where.
    const auto* located = dynamic_cast<const boost::exception*>(&error);
    // ASSERT stops the test before the dereference below when the cast fails.
    ASSERT_NE(located, nullptr);
    // The diagnostic text includes the source file recorded at the throw.
    EXPECT_NE(boost::diagnostic_information(*located).find("osal_factory.cpp"), std::string::npos);
  }
  // ISystemOp has no Dummy: only its name makes one.
  try {
    // With no name and no Dummy, retrieveFactory gets an empty name, so the message ends right
    // after "for ".
    factory.create<ISystemOp>();
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Could not find factory for ");
  }
  // An empty name with an unknown interface also throws rather than returning a creator.
  EXPECT_THROW(factory.retrieveFactory("", "INoSuchInterface"), std::runtime_error);
}

TEST_F(OsalFactory, CreatesComponentsOfTheRightType) {
  // typeName keeps only what follows the last "::", so a nested Dummy gives just "Dummy", not
  // "INativeSocket::Dummy".
  EXPECT_EQ(OSALFactory::typeName<factory_probe::IFactoryProbe>(), "IFactoryProbe");
  EXPECT_EQ(OSALFactory::typeName<INativeSocket::Dummy>(), "Dummy");
  EXPECT_EQ(OSALFactory::unqualifiedTypeName("veltramonic::uwp_osal::WindowsSystemOp"),
            "WindowsSystemOp");
  EXPECT_EQ(OSALFactory::unqualifiedTypeName("KeyboardSource"), "KeyboardSource");

  EXPECT_EQ(factory.create<factory_probe::IFactoryProbe>()->kind(), "dummy");
  EXPECT_EQ(factory.create<factory_probe::IFactoryProbe>("ProbeImpl")->kind(), "impl");
  // "android" is taken as a profile; no probe is bound there, so the Dummy is made.
  EXPECT_EQ(factory.create<factory_probe::IFactoryProbe>("android")->kind(), "dummy");
  // Each call makes a new object.
  EXPECT_NE(factory.create<factory_probe::IFactoryProbe>(),
            factory.create<factory_probe::IFactoryProbe>());

  EXPECT_EQ(
      factory.create<factory_probe::IConfiguredProbe>("ConfiguredImpl", "cfg")->configuration(),
      "cfg");
  // A Dummy that takes no arguments is made without them.
  EXPECT_EQ(factory.create<factory_probe::IConfiguredProbe>("", "cfg")->configuration(), "none");

  // A registered name of another interface's implementation is refused, not miscast.
  try {
    // "WindowsSystemOp" is registered, but for another interface; create checks the interface
    // before casting.
    factory.create<factory_probe::IFactoryProbe>("WindowsSystemOp");
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Factory WindowsSystemOp does not create IFactoryProbe");
  }
}

// A caller of a stub relies on two things: create gives an object of the stub's class (never
// null), and an operation that answers a number answers failure, never what could pass for a
// descriptor, a byte count or success.
TEST_F(OsalFactory, StubsAreMadeAndAnswerFailure) {
  const auto socket = factory.create<INativeSocket>();
  const auto acceptor = factory.create<IOsapiAcceptor>();
  const auto connected = factory.create<IOsapiSocket>();
  const auto optimizer = factory.create<INetworkOptimizer>();
  // ISystemOp has no Dummy, so it needs its name.
  const auto systemOp = factory.create<ISystemOp>("WindowsSystemOp");
  // ASSERT, because the calls below would dereference a wrong or null object.
  ASSERT_NE(dynamic_cast<INativeSocket::Dummy*>(socket.get()), nullptr);
  ASSERT_NE(dynamic_cast<IOsapiAcceptor::Dummy*>(acceptor.get()), nullptr);
  ASSERT_NE(dynamic_cast<IOsapiSocket::Dummy*>(connected.get()), nullptr);
  ASSERT_NE(dynamic_cast<INetworkOptimizer::Dummy*>(optimizer.get()), nullptr);
  ASSERT_NE(dynamic_cast<uwp_osal::WindowsSystemOp*>(systemOp.get()), nullptr);

  // One-byte buffer for the send and receive calls; its value is never checked.
  uint8_t byte = 0;
  // The port of localAddress() is tested like the return codes: it must be negative too.
  const std::pair<const char*, int> answers[] = {
      {"INativeSocket::open", socket->open(2, 1, 0)},
      {"INativeSocket::bind", socket->bind("127.0.0.1", 0)},
      {"INativeSocket::connect", socket->connect("127.0.0.1", 1)},
      {"INativeSocket::send", socket->send(&byte, 1)},
      {"INativeSocket::receive", socket->receive(&byte, 1)},
      {"INativeSocket::setOption", socket->setOption(1, 2, 3)},
      {"INativeSocket::localAddress port", socket->localAddress().port},
      {"IOsapiAcceptor::listen", acceptor->listen("0.0.0.0", 0, 1)},
      {"IOsapiAcceptor::accept", acceptor->accept()},
      {"IOsapiSocket::connect", connected->connect("127.0.0.1", 1)},
      {"IOsapiSocket::send", connected->send(&byte, 1)},
      {"IOsapiSocket::receive", connected->receive(&byte, 1)},
      {"ISystemOp::boostCurrentThreadPriority", systemOp->boostCurrentThreadPriority(1)},
  };
  // Every answer must be below zero; 0 or a positive number could be read as a descriptor, a byte
  // count or success.
  for (const auto& [operation, answer] : answers) {
    EXPECT_LT(answer, 0) << operation;
  }
  EXPECT_EQ(socket->localAddress().address, "");
}

TEST_F(OsalFactory, RetrieveLogsItsWay) {
  // Level 0 lets the debug lines listed below reach the captured library log.
  set_log_level(0);
  // "InputTargetHID" is bound but not registered, so retrieval searches "default" for the
  // interface's Dummy and returns it.
  EXPECT_EQ(factory.retrieveFactory("InputTargetHID", "IInputTarget").name(),
            "IInputTarget::Dummy");
  const std::string text = testing::libraryLog();
  const std::vector<std::string> expected = {
      "| TARNWELL | debug]: Entering function veltramonic::OSALFactory::retrieveFactory\r\n",
      "| TARNWELL | debug]: veltramonic::OSALFactory::retrieveFactory() 'IInputTarget' - "
      "'InputTargetHID'\r\n",
      "| TARNWELL | debug]: Entering function "
      "veltramonic::OSALFactory::lookupFactoryNameByType\r\n",
      "| TARNWELL | debug]: OSALFactory::lookupFactoryName(): looking in default for "
      "InputTargetHID\r\n",
      "| TARNWELL | debug]: OSALFactory::lookupFactoryName(): looking in default for "
      "IInputTarget::Dummy\r\n",
      "| TARNWELL | debug]: veltramonic::OSALFactory::retrieveFactory() returning- "
      "'IInputTarget::Dummy'\r\n",
      "| TARNWELL | debug]: Leaving function veltramonic::OSALFactory::retrieveFactory\r\n",
  };
  // Each expected line must appear after the end of the previous match, which checks both presence
  // and order while allowing other lines in between.
  size_t from = 0;
  for (const std::string& line : expected) {
    const size_t at = text.find(line, from);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\n" << text;
    from = at + line.size();
  }

  EXPECT_EQ(factory.lookupFactoryName("IMouseReverser", "android", 0), "AndroidMouseReverser");
  const std::string more = testing::libraryLog();
  // The log reports the profile searched and the name found.
  EXPECT_NE(
      more.find("OSALFactory::lookupFactoryName(): looking in android for IMouseReverser\r\n"),
      std::string::npos);
  EXPECT_NE(more.find("OSALFactory::lookupFactoryName(): found AndroidMouseReverser\r\n"),
            std::string::npos);
  EXPECT_NE(more.find("Entering function veltramonic::OSALFactory::lookupFactoryName\r\n"),
            std::string::npos);

  // A type registered itself: step 2.
  EXPECT_EQ(factory.retrieveFactory("", "KeyboardSource").name(), "KeyboardSource");
  // Without a name, retrieval reports the type's own registration.
  EXPECT_NE(testing::libraryLog().find(
                "veltramonic::OSALFactory::retrieveFactory() returning 'KeyboardSource'\r\n"),
            std::string::npos);
}

TEST_F(OsalFactory, SocketInterfacesTraceTheirDestructors) {
  set_log_level(0);
  // reset() destroys the object at once, so its destructor trace is in the log before it is read.
  factory.create<INativeSocket>().reset();
  factory.create<IOsapiAcceptor>().reset();
  factory.create<IOsapiSocket>().reset();
  const std::string text = testing::libraryLog();
  for (const char* name : {"veltramonic::INativeSocket::~INativeSocket",
                           "veltramonic::IOsapiAcceptor::~IOsapiAcceptor",
                           "veltramonic::IOsapiSocket::~IOsapiSocket"}) {
    EXPECT_NE(text.find(std::string("Entering function ") + name + "\r\n"), std::string::npos)
        << name;
    EXPECT_NE(text.find(std::string("Leaving function ") + name + "\r\n"), std::string::npos)
        << name;
  }
}

// Eight threads each use their own OSALFactory and the one inside resolve, all reading the shared
// registrations together.
TEST_F(OsalFactory, ReadsFromManyThreadsAtOnce) {
  set_log_level(0);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no counter is shared between threads.
  std::vector<int> failures(8, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      const OSALFactory mine;
      for (int i = 0; i < 200; ++i) {
        if (resolve("IMouseReverser", "android") != "AndroidMouseReverser" ||
            mine.create<INativeSocket>()->open(0, 0, 0) != -1) {
          ++failures[t];
        }
      }
    });
  }
  // Join before reading failures; the slots are only complete once every thread has finished.
  for (auto& thread : threads) {
    thread.join();
  }
  for (int failed : failures) {
    EXPECT_EQ(failed, 0);
  }
}

TEST(OsalFactoryRegistry, FirstRegistrationOfANameStays) {
  // Registering under a name already taken answers false and leaves the first creator in place, as
  // the next line checks.
  EXPECT_FALSE(
      (registerComponent<factory_probe::IFactoryProbe, factory_probe::IFactoryProbe::Dummy>(
          "ProbeImpl")));
  EXPECT_EQ(OSALFactory().create<factory_probe::IFactoryProbe>("ProbeImpl")->kind(), "impl");
  EXPECT_TRUE(OSALFactory::isRegistered("INativeSocket::Dummy"));
  EXPECT_TRUE(OSALFactory::isRegistered("WindowsSystemOp"));
  // A bound name is not thereby registered: bindings and registrations are separate tables.
  EXPECT_FALSE(OSALFactory::isRegistered("InputTargetHID"));
}

}  // namespace
}  // namespace veltramonic
