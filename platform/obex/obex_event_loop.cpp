#include "platform/obex/obex_event_loop.h"

#include <pthread.h>

#include <exception>

#include "core/common/logging.h"

namespace veltramonic {
namespace platform {

ObexEventLoop::ObexEventLoop(const std::string& threadName)
    : context_(std::make_shared<boost::asio::io_context>(1)),
      work_(boost::asio::make_work_guard(*context_)),
      thread_(&ObexEventLoop::run, context_),
      threadId_(thread_.get_id()) {
  // Linux keeps 15 bytes of a thread name.
  pthread_setname_np(thread_.native_handle(), threadName.substr(0, 15).c_str());
}

ObexEventLoop::~ObexEventLoop() {
  work_.reset();
  context_->stop();
  if (inLoopThread()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void ObexEventLoop::run(std::shared_ptr<boost::asio::io_context> context) {
  // A throwing user callback must not end the engine: log it and keep serving.
  for (;;) {
    try {
      context->run();
      return;
    } catch (const std::exception& error) {
      VLT_LOG(kLogError, "exception escaped an OBEX callback: %s", error.what());
    } catch (...) {
      VLT_LOG(kLogError, "unknown exception escaped an OBEX callback");
    }
  }
}

}  // namespace platform
}  // namespace veltramonic
