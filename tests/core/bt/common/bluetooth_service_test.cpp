/*
 * Checks the defaults that IBluetoothService gives to an implementation overriding only connect
 * and disconnect. forceDisconnect completes at once with no error. dispatchOnDisconnected raises
 * onDisconnected alone and calls every connected slot with the given error.
 */
#include "core/bt/common/bluetooth_service.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/common/error_codes.h"

namespace veltramonic {
namespace {

// Implements only what an implementation must.
class MinimalService : public IBluetoothService {
 public:
  void connect(const BluetoothPeer&, const Completion& callback) override {
    // connect always reports ConnectionFailure through its callback.
    callback(ServiceErrors::code(ServiceErrors::ConnectionFailure));
  }
  void disconnect(const Completion& callback) override { callback({}); }
};

TEST(BluetoothService, DefaultForceDisconnectSucceedsAtOnce) {
  MinimalService service;
  std::vector<boost::system::error_code> results;
  service.forceDisconnect([&](boost::system::error_code error) { results.push_back(error); });
  ASSERT_EQ(results.size(), 1u) << "called synchronously, once";
  EXPECT_FALSE(results[0]);
  service.forceDisconnect(IBluetoothService::Completion());  // an empty completion is allowed
}

TEST(BluetoothService, DispatchOnDisconnectedRaisesOnlyOnDisconnected) {
  MinimalService service;
  std::vector<boost::system::error_code> disconnected;
  std::vector<boost::system::error_code> eventErrors;
  service.onDisconnected.connect(
      [&](boost::system::error_code error) { disconnected.push_back(error); });
  service.onEventError.connect(
      [&](boost::system::error_code error) { eventErrors.push_back(error); });
  // The signal takes the same function type as a completion.
  IBluetoothService::Completion completion = [&](boost::system::error_code error) {
    disconnected.push_back(error);
  };
  // A second slot on the same signal, so one dispatch must append the error twice.
  service.onDisconnected.connect(completion);

  const auto lost = ObexErrors::code(ObexErrors::TransportDisconnected);
  service.dispatchOnDisconnected(lost);
  // Both slots received the same error, and onEventError stayed silent.
  EXPECT_EQ(disconnected, (std::vector<boost::system::error_code>{lost, lost}));
  EXPECT_TRUE(eventErrors.empty());
}

}  // namespace
}  // namespace veltramonic
