#pragma once

// The exception policy of the worker threads: a job that throws ends its worker, the
// exception is written to the log at level 4 and announced on a process-wide signal, and the
// process goes on.

#include <boost/asio/io_context.hpp>
#include <boost/signals2/signal.hpp>
#include <memory>
#include <string>

namespace veltramonic {

using ExceptionSignal = boost::signals2::signal<void(std::string)>;

// The process-wide exception signal, created on first use. Raised, on the worker thread that
// caught it, with the diagnostic text of every exception that ends a worker. The library itself
// connects nothing to it; slots must not throw (a throwing slot is logged and otherwise ignored).
ExceptionSignal& exceptionSignal();

// Runs `context` once under the catch chain veltramonic::Exception, std::exception,
// boost::exception, anything else. Each clause writes one level-4 line under the function name
// "veltramonic::safeIoServiceRunWithPtr" ("%s() %s" with Boost's diagnostic text for the
// library's and Boost's exceptions, "%s() (what: %s) %s" for standard ones, "%s() unexpected
// exception!" otherwise) and raises exceptionSignal() with the diagnostic text. Returns when
// `run` returns or when an exception escaped a job; the context is left as it is (not stopped).
void safeIoServiceRunWithPtr(const std::shared_ptr<boost::asio::io_context>& context);

namespace detail {

// The function name under which safeIoServiceRunWithPtr writes its lines.
constexpr const char* kSafeIoRunFunction = "veltramonic::safeIoServiceRunWithPtr";

// safeIoServiceRunWithPtr with the function name of its lines chosen by the caller; the plain
// loop of IoWorker uses it so that its exceptions are contained the same way (see io_worker.h).
// `functionName` must outlive the call. Returns true when an exception escaped a job (and was
// contained), false when `run` returned by itself.
bool runContained(boost::asio::io_context& context, const char* functionName);

}  // namespace detail
}  // namespace veltramonic
