#include "core/common/safe_io_run.h"

#include <cxxabi.h>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/exception.hpp>
#include <exception>

#include "core/common/error_codes.h"
#include "core/common/logging.h"

namespace veltramonic {
namespace {

void raiseExceptionSignal(const char* functionName, const std::string& text) {
  try {
    exceptionSignal()(text);
  } catch (...) {
    // A worker thread must not die of a slot's exception: that would end the process.
    VLT_LOG_AS(functionName, kLogError, "exception signal slot threw: %s",
               boost::current_exception_diagnostic_information().c_str());
  }
}

}  // namespace

ExceptionSignal& exceptionSignal() {
  // Never destroyed: a worker torn down from its own thread and stuck past the exit wait may
  // still raise it while static objects are destroyed at process exit.
  static ExceptionSignal* const signal = new ExceptionSignal;
  return *signal;
}

void safeIoServiceRunWithPtr(const std::shared_ptr<boost::asio::io_context>& context) {
  detail::runContained(*context, detail::kSafeIoRunFunction);
}

namespace detail {

bool runContained(boost::asio::io_context& context, const char* functionName) {
  std::string text;
  try {
    context.run();
    return false;
  } catch (const abi::__forced_unwind&) {
    // Thread cancellation unwinds with this; swallowing it would abort the process.
    throw;
  } catch (const Exception& e) {
    text = boost::diagnostic_information(e);
    VLT_LOG_AS(functionName, kLogError, "%s", text.c_str());
  } catch (const std::exception& e) {
    text = boost::diagnostic_information(e);
    VLT_LOG_AS(functionName, kLogError, "(what: %s) %s", e.what(), text.c_str());
  } catch (const boost::exception& e) {
    text = boost::diagnostic_information(e);
    VLT_LOG_AS(functionName, kLogError, "%s", text.c_str());
  } catch (...) {
    text = boost::current_exception_diagnostic_information();
    VLT_LOG_AS(functionName, kLogError, "unexpected exception!");
  }
  raiseExceptionSignal(functionName, text);
  return true;
}

}  // namespace detail
}  // namespace veltramonic
