#pragma once

// System operations of the component factory. Only the Windows implementation
// exists, registered as "WindowsSystemOp" (there is no "ISystemOp::Dummy", so it is made by
// that name): two operations do nothing, one returns -1. Nothing in the library calls them.

namespace veltramonic {

class ISystemOp {
 public:
  virtual ~ISystemOp() = default;
  // Keeps the system from sleeping while a session needs the link.
  virtual void preventSleep() = 0;
  virtual void allowSleep() = 0;
  // Raises the calling thread's scheduling priority; 0 on success.
  virtual int boostCurrentThreadPriority(int priority) = 0;
};

namespace uwp_osal {

class WindowsSystemOp final : public ISystemOp {
 public:
  void preventSleep() override {}
  void allowSleep() override {}
  int boostCurrentThreadPriority(int) override { return -1; }
};

}  // namespace uwp_osal
}  // namespace veltramonic
