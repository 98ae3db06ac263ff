using System;
using Veltramonic.Swig.avstack_base;

namespace Veltramonic.HostTests {

public static class AVConfigurationTests {
  public static void Register(Harness h) {
    h.Run("av configuration: pipeline type names", () => {
      h.Equal("input_pipeline:hid", AVConfiguration.PipelineTypeToString(InputPipelineType.Hid), "input 1");
      h.Equal("input_pipeline:generic", AVConfiguration.PipelineTypeToString((InputPipelineType)2), "input 2");
      h.Equal("", AVConfiguration.PipelineTypeToString((InputPipelineType)3), "input 3");
      h.Equal("audio_pipeline:low_latency", AVConfiguration.PipelineTypeToString((AudioPipelineType)1), "audio 1");
      h.Equal("audio_pipeline:karaoke", AVConfiguration.PipelineTypeToString(AudioPipelineType.Karaoke), "audio 4");
      h.Equal("", AVConfiguration.PipelineTypeToString((AudioPipelineType)0), "audio 0");
      h.Equal("", AVConfiguration.PipelineTypeToString((AudioPipelineType)5), "audio 5");
      h.Equal("audio_pipeline:", AVStackBase.AUDIO_PIPELINE_PREFIX, "audio prefix");
      h.Equal("input_pipeline:", AVStackBase.INPUT_PIPELINE_PREFIX, "input prefix");
    });

    h.Run("av configuration: the record's constructors and fields", () => {
      using (var both = new AVConfiguration(AudioPipelineType.MicInject, InputPipelineType.Generic))
      using (var audioOnly = new AVConfiguration((AudioPipelineType)3))
      using (var none = new AVConfiguration()) {
        h.Equal(AudioPipelineType.MicInject, both.audioPipelineType, "both: audio");
        h.Equal(InputPipelineType.Generic, both.inputPipelineType, "both: input");
        h.Equal(3, (int)audioOnly.audioPipelineType, "audio only: audio");
        h.Equal(0, (int)audioOnly.inputPipelineType, "audio only: input");
        h.Equal(0, (int)none.audioPipelineType + (int)none.inputPipelineType, "none");
        none.audioPipelineType = AudioPipelineType.Karaoke;
        none.inputPipelineType = InputPipelineType.Hid;
        h.Equal(AudioPipelineType.Karaoke, none.audioPipelineType, "audio set");
        h.Equal(InputPipelineType.Hid, none.inputPipelineType, "input set");
      }
    });

    h.Run("av configuration: key texts", () => {
      h.Equal("chipCursorEnabled", AVConfiguration.CHIP_CURSOR_ENABLED, "CHIP_CURSOR_ENABLED");
      h.Equal("audioSystemNativeOutputSamplingRate", AVConfiguration.AUDIO_SYSTEM_NATIVE_OUTPUT_SAMPLIG_RATE,
              "AUDIO_SYSTEM_NATIVE_OUTPUT_SAMPLIG_RATE");
      h.Equal("addtionalLz4Compress", AVConfiguration.VIDEO_PIPELINE_ADDITIONAL_LZ4_COMPRESS,
              "VIDEO_PIPELINE_ADDITIONAL_LZ4_COMPRESS");
      h.Equal("IHDCPReceiver", AVConfiguration.IHDCP_RECEIVER, "IHDCP_RECEIVER");
      h.Equal("videoPipelineType", AVConfiguration.VIDEO_PIPELINE_TYPE, "VIDEO_PIPELINE_TYPE");
      h.Equal("generic_tcp_legacy", AVConfiguration.VIDEO_PIPELINE_TYPE_GENERIC_TCP_LEGACY, "a video pipeline value");
      h.Equal("", AVConfiguration.VIDEO_PIPELINE_TYPE_DEFAULT, "VIDEO_PIPELINE_TYPE_DEFAULT is empty, not null");
    });

    h.Run("av configuration: the host renames keys process-wide", () => {
      string original = AVConfiguration.RTP_PORT;
      try {
        AVConfiguration.RTP_PORT = "port\u00e9";
        h.Equal("port\u00e9", AVConfiguration.RTP_PORT, "renamed");
        AVConfiguration.RTP_PORT = null;
        h.Equal(null, AVConfiguration.RTP_PORT, "null");
        AVConfiguration.RTP_PORT = "again";
        h.Equal("again", AVConfiguration.RTP_PORT, "renamed after null");
        h.Equal("rtspConnectionRetries", AVConfiguration.RTSP_CONNECTION_RETRIES, "other keys keep their texts");
      } finally {
        AVConfiguration.RTP_PORT = original;
      }
      h.Equal("rtpPort", AVConfiguration.RTP_PORT, "restored");
    });
  }
}

}
