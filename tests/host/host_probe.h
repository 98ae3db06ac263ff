#pragma once

// Test-only operations behind the probe module: they reach the shared typemaps, the exception
// guard, the callback families and the director mechanism from a managed host where the
// product's own exports do not reach yet.

#include <boost/function.hpp>
#include <boost/signals2.hpp>
#include <cstdint>
#include <string>

#include "core/bt/pbap/contact.h"
#include "core/common/kv_store.h"
#include "core/input/context/input_context.h"
#include "core/input/media_element.h"
#include "swig/binding_types.h"

namespace veltramonic {
class GenericInputSource;
}

namespace probe {

std::string echoNarrow(const std::string& text);
std::string echoNarrowByValue(std::string text);
std::wstring echoWide(const std::wstring& text);
std::wstring echoWideByValue(std::wstring text);
// Number of code points the library sees: a non-BMP character counts once.
int wideLength(const std::wstring& text);
// Throws std::runtime_error(what); returns 7 if it ever returned.
int throwStandard(const std::string& what);
// Throws something that is not a std::exception.
int throwOther();

// Calls the function on a thread of the library's and waits for it. Returns what the call
// threw ("" when it returned normally).
std::string callOnThread(const boost::function<void(int32_t, int32_t, std::string)>& function,
                         int32_t a, int32_t b, const std::string& c);
// Keeps a copy of the function on a thread of its own until releaseHeld(), which drops the
// copy on that thread and waits for it to end.
void holdOnThread(const boost::function<void(int32_t, int32_t, std::string)>& function);
void releaseHeld();
// Calls a bool-returning function (the host's answer, or what an empty one gives).
bool askBool(const boost::function<bool()>& function);

// A signal owned by the library, as a session's event field would be.
boost::signals2::signal<void(int32_t, int32_t, std::string)>& probeSignal();
boost::signals2::signal<bool()>& probeBoolSignal();
// Drops every slot of both signals now. Slots that were merely disconnected stay in a signal
// until it cleans up, and a slot holding a host object must not outlive the host's runtime.
void resetSignals();
// Raises probeSignal() on a thread of the library's and waits for the slots to run. Returns
// what the raise threw ("" when every slot returned normally).
std::string raiseOnThread(int32_t a, int32_t b, const std::string& c);
// Raises probeSignal() `rounds` times from each of `threads` threads of the library's at once,
// with a = the thread's number and b = the round. Returns how many raises threw.
int raiseConcurrently(int32_t threads, int32_t rounds, const std::string& c);
// Calls the function on a thread of the library's with a wide argument; returns what it threw.
std::string callWideOnThread(const boost::function<void(wstring_director)>& function,
                             const std::wstring& text);
// Makes a listing row of the library's own (the handle and name given, version -1) on a thread
// of the library's and raises the callback there with it and the change, as a phone book
// session reports a changed entry. Returns what the call threw ("" when it returned normally).
std::string raiseContactChangedOnThread(
    const boost::function<void(boost::shared_ptr<veltramonic::ContactEntry>,
                               veltramonic::ContactChange)>& callback,
    const std::string& handle, const std::wstring& name, veltramonic::ContactChange change);

// The library's GenericInputSource over the host's input context: its sources send the event
// buffers they make to the host's target element. No product export takes a host context yet.
class InputSourceProbe {
 public:
  // `configuration` as the source reads it: "input" (an InputFormat), "apple", "osVersion".
  InputSourceProbe(const veltramonic::KVStore& configuration,
                   const boost::shared_ptr<veltramonic::IInputContext>& context,
                   const boost::shared_ptr<veltramonic::IMediaElement>& target);
  // Connects the source to the context's signals.
  void start();
  // Disconnects it. Once this returns, every buffer the sources made (the keyboard's come from
  // a worker of the library's) has reached the target.
  void stop();

 private:
  boost::shared_ptr<veltramonic::GenericInputSource> source_;
};

// A class whose virtual operations the host may override.
class ProbeService {
 public:
  virtual ~ProbeService() {}
  virtual int answer(int x) { return x + 1; }
  virtual std::string describe() { return "library"; }
};
// An object the library made itself: not a director.
ProbeService* makeNativeService();
// Calls through the virtual table from inside the library.
int askAnswer(ProbeService& service, int x);
std::string askDescribe(ProbeService& service);

}  // namespace probe
