/*
 * Tests the soak-bench helpers: residentKbOf reading a status text, sampleThisProcess measuring
 * the running test process, and SoakCurve folding timed samples into per-minute rows, a
 * first-versus-last summary and CSV lines.
 */
#include "bench/soak/soak_curve.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

namespace veltramonic::soak {
namespace {

TEST(ResidentKbOf, ReadsTheVmRssLineOnly) {
  struct Case {
    const char* name;
    std::string status;
    std::optional<std::uint64_t> expected;
  };
  // The first case has VmPeak and VmHWM ahead of VmRSS, also in kB; a parser that took the first
  // kB line would return 999999.
  const Case cases[] = {
      {"among other lines",
       "Name:\tsoak\nVmPeak:\t  999999 kB\nVmHWM:\t   88888 kB\nVmRSS:\t   12345 kB\nThreads:\t9\n",
       12345},
      {"as the last line without a newline", "VmSize:\t 1 kB\nVmRSS:\t 77 kB", 77},
      {"missing (a kernel thread)", "Name:\tkthreadd\nThreads:\t1\n", std::nullopt},
      {"in another unit", "VmRSS:\t 5 MB\n", std::nullopt},
      {"without a number", "VmRSS:\t kB\n", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(residentKbOf(c.status), c.expected) << c.name;
  }
}

TEST(SampleThisProcess, SeesTheProcessItRunsIn) {
  const ProcessSample sample = sampleThisProcess();
  EXPECT_GT(sample.rssKb, 0u);
  EXPECT_GE(sample.threads, 1u);
  // Standard input, output and error at least; the folder's own descriptor is not counted.
  EXPECT_GE(sample.descriptors, 3u);

  // pipe opens two descriptors, so the count must rise by exactly two. Both are closed only after
  // sampling.
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  const ProcessSample withPipe = sampleThisProcess();
  close(pipes[0]);
  close(pipes[1]);
  EXPECT_EQ(withPipe.descriptors, sample.descriptors + 2);
}

// Where a block escapes to: one nobody could read may be left unallocated by the compiler.
char* volatile escaped = nullptr;

TEST(SampleThisProcess, CountsLargeBlocksInTheHeap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the heap figure is the C library allocator's; a sanitizer replaces it";
#endif
  // Large blocks are mapped on their own, outside the arenas' counts.
  constexpr std::size_t kBlock = 16 << 20;
  const ProcessSample before = sampleThisProcess();
  std::unique_ptr<char[]> block(new char[kBlock]);
  escaped = block.get();
  const ProcessSample during = sampleThisProcess();
  escaped = nullptr;
  EXPECT_GE(during.heapKb, before.heapKb + kBlock / 1024);
}

// Heap is fixed at half the RSS and pulls at a tenth of the events, so the expected figures follow
// from the arguments: 4321 gives 2160 and 55 events give 5 pulls.
SoakSample sampleAt(double seconds, std::uint64_t rssKb, std::uint64_t descriptors,
                    std::uint64_t threads, std::uint64_t events) {
  SoakSample sample;
  sample.seconds = seconds;
  sample.process = {rssKb, rssKb / 2, descriptors, threads};
  sample.counters.eventsReceived = events;
  sample.counters.pulls = events / 10;
  return sample;
}

TEST(SoakCurve, KeepsEachMinutesPeaksAndItsLastCounts) {
  SoakCurve curve;
  curve.add(sampleAt(5, 1000, 10, 4, 100));
  curve.add(sampleAt(30, 3000, 12, 6, 200));  // inside a pull
  curve.add(sampleAt(60, 1200, 11, 5, 300));  // closes the first minute
  curve.add(sampleAt(65, 1100, 11, 5, 400));
  curve.add(sampleAt(119, 2500, 13, 5, 500));
  curve.add(sampleAt(185, 900, 9, 3, 600));  // the fourth minute: the third had no sample

  // Minutes run up to and including each multiple of 60 seconds: 5, 30 and 60 fall in minute 1, 65
  // and 119 in minute 2, and 185 in minute 4. Minute 3 has no row.
  const std::vector<MinuteRow> rows = curve.minutes();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].minute, 1);
  EXPECT_EQ(rows[0].peak.rssKb, 3000u);
  EXPECT_EQ(rows[0].peak.heapKb, 1500u);
  // The floor is the lowest heap in the minute, 1000 / 2 from the sample at 5 s. The peaks come
  // from the sample at 30 s.
  EXPECT_EQ(rows[0].heapFloorKb, 500u);
  EXPECT_EQ(rows[0].peak.descriptors, 12u);
  EXPECT_EQ(rows[0].peak.threads, 6u);
  // Counters are the minute's last sample (60 s), not its peak or sum.
  EXPECT_EQ(rows[0].counters.eventsReceived, 300u);
  EXPECT_EQ(rows[0].counters.pulls, 30u);
  EXPECT_EQ(rows[1].minute, 2);
  EXPECT_EQ(rows[1].peak.rssKb, 2500u);
  // 1100 / 2 from the sample at 65 s.
  EXPECT_EQ(rows[1].heapFloorKb, 550u);
  EXPECT_EQ(rows[1].counters.eventsReceived, 500u);
  EXPECT_EQ(rows[2].minute, 4);
  EXPECT_EQ(rows[2].peak.rssKb, 900u);
}

// One sample per minute makes floor and peak equal. Heap goes from 2500 to 2250, which gives -250
// for both deltas, and descriptors go from 20 to 25, which gives 5.
TEST(SoakCurve, SummaryComparesTheLastMinuteWithTheFirstEitherWay) {
  SoakCurve curve;
  EXPECT_FALSE(curve.summary().has_value());

  curve.add(sampleAt(10, 5000, 20, 8, 1));
  curve.add(sampleAt(70, 4000, 23, 7, 2));
  curve.add(sampleAt(130, 4500, 25, 8, 3));
  const auto summary = curve.summary();
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->first.minute, 1);
  EXPECT_EQ(summary->last.minute, 3);
  // Shrinking is a negative delta, not a wrapped unsigned one.
  EXPECT_EQ(summary->rssDeltaKb, -500);
  EXPECT_EQ(summary->heapDeltaKb, -250);
  EXPECT_EQ(summary->heapFloorDeltaKb, -250);
  EXPECT_EQ(summary->descriptorDelta, 5);
  EXPECT_EQ(summary->threadDelta, 0);
}

TEST(SoakCurve, CsvLineHasAFieldForEachHeaderColumn) {
  SoakSample sample = sampleAt(12.5, 4321, 17, 9, 55);
  sample.counters.eventsSent = 56;
  sample.counters.pullsFailed = 1;
  sample.counters.listings = 7;
  sample.counters.listingsFailed = 2;
  EXPECT_EQ(
      SoakCurve::csvHeader(),
      "seconds,rss_kb,heap_kb,fds,threads,events_sent,events_received,pulls,pulls_failed,listings,"
      "listings_failed");
  // 12.5 prints without trailing zeros; the remaining fields follow the header order.
  EXPECT_EQ(SoakCurve::csvLine(sample), "12.5,4321,2160,17,9,56,55,5,1,7,2");
}

}  // namespace
}  // namespace veltramonic::soak
