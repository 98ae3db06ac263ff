/*
 * Defines the AV configuration's key constants and constructors, and turns pipeline types into
 * prefixed names. Each PipelineTypeToString overload builds its static map on the first call and
 * looks the type up through nameOf. A type missing from the map gives an empty string. The shorter
 * constructors delegate to the two-argument one.
 */
#include "core/avstack/av_configuration.h"

#include <map>

namespace veltramonic {
namespace {

template <class Type>
std::string nameOf(const std::map<Type, std::string>& names, Type type) {
  const auto found = names.find(type);
  return found == names.end() ? std::string() : found->second;
}

}  // namespace

const char* const AUDIO_PIPELINE_PREFIX = "audio_pipeline:";
const char* const INPUT_PIPELINE_PREFIX = "input_pipeline:";

// Each X(name, text) entry becomes a definition of that static member pointing at its literal; for
// example, X(RTP_PORT, "rtpPort") sets AVConfiguration::RTP_PORT to "rtpPort".
#define VLT_AV_DEFINE_KEY(name, text) const char* AVConfiguration::name = text;
VLT_AV_CONFIGURATION_KEYS(VLT_AV_DEFINE_KEY)
#undef VLT_AV_DEFINE_KEY

AVConfiguration::AVConfiguration(AudioPipelineType audio, InputPipelineType input)
    : audioPipelineType(audio), inputPipelineType(input) {}

AVConfiguration::AVConfiguration(AudioPipelineType audio)
    : AVConfiguration(audio, InputPipelineType{}) {}

// Value-initialized pipeline types are 0, which matches no enumerator, so PipelineTypeToString
// returns an empty string for either of them.
AVConfiguration::AVConfiguration() : AVConfiguration(AudioPipelineType{}, InputPipelineType{}) {}

AVConfiguration::~AVConfiguration() = default;

std::string AVConfiguration::PipelineTypeToString(InputPipelineType type) {
  static const std::map<InputPipelineType, std::string> names = {
      {InputPipelineType::Hid, std::string(INPUT_PIPELINE_PREFIX) + "hid"},
      {InputPipelineType::Generic, std::string(INPUT_PIPELINE_PREFIX) + "generic"},
  };
  return nameOf(names, type);
}

std::string AVConfiguration::PipelineTypeToString(AudioPipelineType type) {
  // Built once on the first call; each name is the prefix joined to a suffix, so Karaoke gives
  // "audio_pipeline:karaoke".
  static const std::map<AudioPipelineType, std::string> names = {
      {AudioPipelineType::LowLatency, std::string(AUDIO_PIPELINE_PREFIX) + "low_latency"},
      {AudioPipelineType::MicInject, std::string(AUDIO_PIPELINE_PREFIX) + "mic_inject"},
      {AudioPipelineType::SyncToVideo, std::string(AUDIO_PIPELINE_PREFIX) + "sync_to_video"},
      {AudioPipelineType::Karaoke, std::string(AUDIO_PIPELINE_PREFIX) + "karaoke"},
  };
  return nameOf(names, type);
}

}  // namespace veltramonic
