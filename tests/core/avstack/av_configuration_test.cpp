/*
 * Checks AVConfiguration's pipeline-type names, its constructor defaults and the texts of its
 * configuration keys.
 */
#include "core/avstack/av_configuration.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace veltramonic {
namespace {

TEST(AVConfiguration, PipelineTypeNames) {
  // Values 0, 5 and -1 have no name; input pipelines name only 1 and 2.
  struct {
    int value;
    const char* audio;
    const char* input;
  } const cases[] = {
      {0, "", ""},
      {1, "audio_pipeline:low_latency", "input_pipeline:hid"},
      {2, "audio_pipeline:mic_inject", "input_pipeline:generic"},
      {3, "audio_pipeline:sync_to_video", ""},
      {4, "audio_pipeline:karaoke", ""},
      {5, "", ""},
      {-1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(AVConfiguration::PipelineTypeToString(static_cast<AudioPipelineType>(c.value)),
              c.audio);
    EXPECT_EQ(AVConfiguration::PipelineTypeToString(static_cast<InputPipelineType>(c.value)),
              c.input);
  }
  EXPECT_STREQ(AUDIO_PIPELINE_PREFIX, "audio_pipeline:");
  EXPECT_STREQ(INPUT_PIPELINE_PREFIX, "input_pipeline:");
}

TEST(AVConfiguration, Constructors) {
  const AVConfiguration both(AudioPipelineType::Karaoke, InputPipelineType::Generic);
  EXPECT_EQ(both.audioPipelineType, AudioPipelineType::Karaoke);
  EXPECT_EQ(both.inputPipelineType, InputPipelineType::Generic);

  const AVConfiguration audioOnly(AudioPipelineType::SyncToVideo);
  EXPECT_EQ(static_cast<int>(audioOnly.audioPipelineType), 3);
  EXPECT_EQ(static_cast<int>(audioOnly.inputPipelineType), 0);

  // The default constructor leaves both types at 0.
  const AVConfiguration none;
  EXPECT_EQ(static_cast<int>(none.audioPipelineType), 0);
  EXPECT_EQ(static_cast<int>(none.inputPipelineType), 0);
}

TEST(AVConfiguration, KeyTexts) {
  EXPECT_STREQ(AVConfiguration::CHIP_CURSOR_ENABLED, "chipCursorEnabled");
  EXPECT_STREQ(AVConfiguration::AUDIO_SYSTEM_NATIVE_OUTPUT_SAMPLIG_RATE,
               "audioSystemNativeOutputSamplingRate");
  EXPECT_STREQ(AVConfiguration::VIDEO_PIPELINE_TYPE_DXT1, "dx1");
  ASSERT_NE(AVConfiguration::VIDEO_PIPELINE_TYPE_DEFAULT, nullptr);
  EXPECT_STREQ(AVConfiguration::VIDEO_PIPELINE_TYPE_DEFAULT, "");

  // Every key names a different setting; only the default video pipeline value is empty.
  std::set<std::string> texts;
  size_t count = 0;
// VLT_AV_CONFIGURATION_KEYS expands this macro once per key. Each expansion counts the key, adds
// its text to the set, and checks that the text is empty exactly for VIDEO_PIPELINE_TYPE_DEFAULT.
#define VLT_AV_COLLECT(name, text)                   \
  ++count;                                           \
  texts.insert(AVConfiguration::name);               \
  EXPECT_EQ(std::strlen(AVConfiguration::name) == 0, \
            std::string(#name) == "VIDEO_PIPELINE_TYPE_DEFAULT");
  VLT_AV_CONFIGURATION_KEYS(VLT_AV_COLLECT)
#undef VLT_AV_COLLECT
  EXPECT_EQ(count, 69u);
  // The set reaches count only if no two keys share a text; the 69 above fixes how many keys
  // exist.
  EXPECT_EQ(texts.size(), count);
}

}  // namespace
}  // namespace veltramonic
