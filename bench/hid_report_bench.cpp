// What a report costs on the input path: the converter builds every report the HID link sends
// in fixed storage (no allocation); the packer adds the report buffer and its wrapper it hands
// to its target. Both run once per mouse move, so a fast mouse (1,000 moves a second) spends
// this much per millisecond.

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <vector>

#include "core/input/hid/hid_events_packer.h"
#include "core/input/hid/hid_media_report_converter.h"
#include "core/input/input_media_buffers.h"

namespace veltramonic {
namespace {

std::vector<boost::shared_ptr<IMediaBuffer>> moves() {
  std::vector<boost::shared_ptr<IMediaBuffer>> events;
  for (int i = 0; i < 256; ++i) {
    events.push_back(boost::make_shared<IInputMediaBufferMouse>(i % 17 - 8, i % 13 - 6, 0));
  }
  return events;
}

void converterMouseMove(benchmark::State& state) {
  HIDMediaReportConverter converter{KVStore()};
  HIDReportState link;
  HIDReportBuffer report;
  const auto events = moves();
  const auto mode = static_cast<int32_t>(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter.convertToReport(events[i], mode, link, report));
    i = (i + 1) % events.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(converterMouseMove)->Arg(0)->Arg(1)->Arg(2);

void converterKeyPress(benchmark::State& state) {
  HIDMediaReportConverter converter{KVStore()};
  HIDReportState link;
  HIDReportBuffer report;
  // 'a' down and up: consumer and system control tables are tried first, as for every key.
  const boost::shared_ptr<IMediaBuffer> keys[] = {
      boost::make_shared<IInputMediaBufferKeyboard>(0x1E, 0),
      boost::make_shared<IInputMediaBufferKeyboard>(0x1E, 1)};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(converter.convertToReport(keys[i], 2, link, report));
    i ^= 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(converterKeyPress);

void packerMouseMove(benchmark::State& state) {
  HIDEventsPacker packer(KVStore(), InputFormat(), true);
  const auto events = moves();
  size_t i = 0;
  for (auto _ : state) {
    packer.onFrame(events[i]);
    i = (i + 1) % events.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(packerMouseMove);

}  // namespace
}  // namespace veltramonic

BENCHMARK_MAIN();
