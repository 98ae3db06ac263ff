/*
 * Tests the media element base class and its placeholder, pass-through and proxy variants by
 * calling each one directly. The results are read from the library log or from a recording
 * element. Log tests set the level to 0 and then match the expected entry and exit lines, in
 * order, against testing::libraryLog(). RecordingElement stands in as a downstream element: it
 * keeps every buffer it receives and counts start calls. The last test makes the placeholders
 * through the OSAL factory by name.
 */
#include "core/input/media_element.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "core/common/logging.h"
#include "core/common/osal/osal_factory.h"
#include "core/input/input_elements.h"
#include "core/input/raw_media_buffer.h"
#include "tests/support/temp_dir.h"

namespace veltramonic {
namespace {

// Counts each line of `lines` in order in the log; fails on the first one missing.
void expectLinesInOrder(const std::vector<std::string>& lines) {
  const std::string text = testing::libraryLog();
  // Each match moves the search start past the line just found, so a line that sits earlier in the
  // log than its predecessor counts as missing.
  size_t from = 0;
  for (const std::string& line : lines) {
    const size_t at = text.find(line, from);
    // ASSERT_NE returns only from this helper, so the calling test keeps running and its later
    // expectations still report.
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << line << "\n" << text;
    from = at + line.size();
  }
}

// Records what reaches it.
class RecordingElement : public IMediaElement {
 public:
  using IMediaElement::start;
  // Keeps the shared pointer itself, so tests compare buffers by identity, not by content.
  void onFrame(const boost::shared_ptr<IMediaBuffer>& buffer) override { frames.push_back(buffer); }
  // Overriding start() hides the base's other start overloads; the using-declaration above brings
  // back the one taking a completion.
  void start() override { ++starts; }
  std::vector<boost::shared_ptr<IMediaBuffer>> frames;
  // The completion callback reads this to tell whether start() ran before it.
  int starts = 0;
};

// Makes a four-byte raw buffer of the HID report type; no test ever inspects its content.
boost::shared_ptr<IMediaBuffer> someBuffer() {
  return boost::make_shared<RawMediaBuffer>(IMediaBuffer::TYPE_HID_REPORT, 4);
}

TEST(MediaElement, BaseBodiesLogEntryAndExitUnderTheirQualifiedNames) {
  // Level 0 lets the entry and exit lines this test matches reach the log.
  set_log_level(0);
  IMediaElement element;
  element.start();
  element.stop();
  element.pause();
  element.resume();
  element.registerTarget(boost::make_shared<IMediaElement>());
  element.onFrame(someBuffer());
  element.refresh();
  element.flush();
  // A bare base element reports an empty name.
  EXPECT_EQ(element.getName(), "");
  std::vector<std::string> lines;
  for (const char* operation :
       {"start", "stop", "pause", "resume", "registerTarget", "onFrame", "refresh", "flush"}) {
    // Builds the expected pair for each call, in the order the calls were made; the names carry
    // the full namespace and each line ends in CRLF.
    const std::string name = std::string("veltramonic::IMediaElement::") + operation;
    lines.push_back("Entering function " + name + "\r\n");
    lines.push_back("Leaving function " + name + "\r\n");
  }
  expectLinesInOrder(lines);
}

TEST(MediaElement, StartWithCompletionStartsThenReportsSuccess) {
  RecordingElement element;
  std::vector<std::string> order;
  // Starts as an error, so the EXPECT_FALSE below proves the completion overwrote it with success.
  boost::system::error_code result =
      boost::system::errc::make_error_code(boost::system::errc::io_error);
  element.start([&](boost::system::error_code error) {
    order.push_back(element.starts == 1 ? "completion after start" : "completion before start");
    result = error;
  });
  // A single entry shows the completion ran exactly once, and only after the overridden start().
  EXPECT_EQ(order, std::vector<std::string>{"completion after start"});
  EXPECT_FALSE(result);
}

TEST(MediaElement, PlaceholdersLogOrStaySilentAsEachPromises) {
  set_log_level(0);
  IMediaElement::Dummy dummy;
  dummy.start();
  dummy.onFrame(someBuffer());
  dummy.flush();
  IInputSource::Dummy sourceDummy;
  sourceDummy.start();
  sourceDummy.stop();
  sourceDummy.registerTarget(boost::make_shared<IMediaElement::Dummy>());
  sourceDummy.refresh();  // as the base
  IInputTarget::Dummy targetDummy;
  targetDummy.onFrame(someBuffer());
  targetDummy.stop();  // as the base
  const std::string text = testing::libraryLog();
  // Dummy::start must log both its entry and its exit, while Dummy::flush and the base refresh and
  // stop need only their entry lines.
  expectLinesInOrder({"Entering function veltramonic::IMediaElement::Dummy::start\r\n",
                      "Leaving function veltramonic::IMediaElement::Dummy::start\r\n",
                      "Entering function veltramonic::IMediaElement::Dummy::flush\r\n",
                      "Entering function veltramonic::IMediaElement::refresh\r\n",
                      "Entering function veltramonic::IMediaElement::stop\r\n"});
  // None of the onFrame calls may log, and neither may any IInputSource::Dummy override, including
  // its registerTarget.
  EXPECT_EQ(text.find("onFrame"), std::string::npos) << text;
  EXPECT_EQ(text.find("IInputSource"), std::string::npos) << text;
  EXPECT_EQ(text.find("registerTarget"), std::string::npos) << text;
  // The base start must never log; the Dummy::start lines do not match this text because of the
  // Dummy:: in between.
  EXPECT_EQ(text.find("IMediaElement::start\r\n"), std::string::npos) << text;
}

TEST(MediaElement, PassThroughHandsEveryBufferToItsCurrentTarget) {
  auto first = boost::make_shared<RecordingElement>();
  auto second = boost::make_shared<RecordingElement>();
  // Bound to the first target at construction.
  IInputSource::PassThrough passThrough(first);
  EXPECT_EQ(passThrough.getName(), "IInputSource::PassThrough");
  const auto a = someBuffer();
  const auto b = someBuffer();
  passThrough.onFrame(a);
  // Registering again replaces the target instead of adding a second one, so b reaches only
  // second.
  passThrough.registerTarget(second);
  EXPECT_EQ(passThrough.getTarget(), second);
  passThrough.onFrame(b);
  EXPECT_EQ(first->frames, std::vector<boost::shared_ptr<IMediaBuffer>>{a});
  EXPECT_EQ(second->frames, std::vector<boost::shared_ptr<IMediaBuffer>>{b});

  // A default one has a live placeholder target.
  IInputSource::PassThrough unbound;
  ASSERT_NE(unbound.getTarget(), nullptr);
  // The default target accepts a buffer without failing; nothing else about it is checked.
  unbound.onFrame(a);
}

TEST(MediaElement, ProxyCallsItsFunctionBeforeAndAfterATargetIsRegistered) {
  set_log_level(0);
  std::vector<boost::shared_ptr<IMediaBuffer>> received;
  // The function given here receives every frame, whether or not a target is registered.
  IMediaElement::TemplateProxySimplified<IMediaElement> proxy(
      [&](boost::shared_ptr<IMediaBuffer> buffer) { received.push_back(buffer); }, "hid proxy");
  EXPECT_EQ(proxy.getName(), "hid proxy");
  // Before any registration the target is a placeholder Dummy.
  ASSERT_NE(boost::dynamic_pointer_cast<IMediaElement::Dummy>(proxy.getTarget()), nullptr);
  const auto a = someBuffer();
  proxy.onFrame(a);
  auto target = boost::make_shared<RecordingElement>();
  proxy.registerTarget(target);
  EXPECT_EQ(proxy.getTarget(), target);
  const auto b = someBuffer();
  proxy.onFrame(b);
  EXPECT_EQ(received, (std::vector<boost::shared_ptr<IMediaBuffer>>{a, b}));
  EXPECT_TRUE(target->frames.empty());  // the function is the output, not the target
  // registerTarget logs under the template's full name, which includes the class keyword before
  // its argument.
  expectLinesInOrder(
      {"Entering function veltramonic::IMediaElement::TemplateProxySimplified<class "
       "veltramonic::IMediaElement>::registerTarget\r\n",
       "Leaving function veltramonic::IMediaElement::TemplateProxySimplified<class "
       "veltramonic::IMediaElement>::registerTarget\r\n"});
}

TEST(MediaElementDeathTest, ProxyWithoutAFunctionStops) {
  // An empty function object: onFrame must abort with a message containing "no frame callback",
  // which EXPECT_DEATH checks in a child process.
  IMediaElement::TemplateProxySimplified<IMediaElement> proxy({}, "empty");
  EXPECT_DEATH(proxy.onFrame(someBuffer()), "no frame callback");
}

TEST(MediaElement, FactoryMakesThePlaceholders) {
  const OSALFactory factory;
  // Each placeholder is looked up by its registered name string and made with an empty KVStore;
  // dynamic_pointer_cast then confirms the concrete type.
  EXPECT_NE(boost::dynamic_pointer_cast<IInputSource::PassThrough>(
                factory.create<IInputSource>("IInputSource::PassThrough", KVStore())),
            nullptr);
  EXPECT_NE(boost::dynamic_pointer_cast<IInputSource::Dummy>(
                factory.create<IInputSource>("IInputSource::Dummy", KVStore())),
            nullptr);
  // Nothing is registered as InputTargetHID: the target falls back to its placeholder.
  EXPECT_NE(boost::dynamic_pointer_cast<IInputTarget::Dummy>(factory.create<IInputTarget>()),
            nullptr);
}

}  // namespace
}  // namespace veltramonic
