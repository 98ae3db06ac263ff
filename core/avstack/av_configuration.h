#pragma once

#include <cstdint>
#include <string>

#include "core/avstack/av_configuration_keys.h"

namespace veltramonic {

enum class AudioPipelineType : int32_t {
  LowLatency = 1,
  MicInject = 2,
  SyncToVideo = 3,
  Karaoke = 4,
};

enum class InputPipelineType : int32_t {
  Hid = 1,
  Generic = 2,
};

extern const char* const AUDIO_PIPELINE_PREFIX;
extern const char* const INPUT_PIPELINE_PREFIX;

// The pipeline types chosen for one session, and the key names under which the host keeps the
// AV stack's settings in a KVStore. This library reads none of the keys itself.
class AVConfiguration {
 public:
  AVConfiguration(AudioPipelineType audio, InputPipelineType input);
  explicit AVConfiguration(AudioPipelineType audio);
  AVConfiguration();
  virtual ~AVConfiguration();

  // "input_pipeline:hid" and so on; empty for a value without a name.
  static std::string PipelineTypeToString(InputPipelineType type);
  static std::string PipelineTypeToString(AudioPipelineType type);

  AudioPipelineType audioPipelineType;
  InputPipelineType inputPipelineType;

  // Not const: the host may rename a key process-wide, and each renaming installs a new text
  // without releasing the old one (the old one may be a literal).
#define VLT_AV_DECLARE_KEY(name, text) static const char* name;
  VLT_AV_CONFIGURATION_KEYS(VLT_AV_DECLARE_KEY)
#undef VLT_AV_DECLARE_KEY
};

}  // namespace veltramonic
