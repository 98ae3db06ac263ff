#pragma once

// The AV stack's configuration vocabulary: each AVConfiguration constant and its text. The
// VIDEO_PIPELINE_TYPE_* texts are the values stored under VIDEO_PIPELINE_TYPE; the others are key
// names. Names and texts are shared with the host as they are, misspellings included
// ("SAMPLIG", "addtional"). One list feeds the C++ members and the binding.
// clang-format off
#define VLT_AV_CONFIGURATION_KEYS(X) \
  X(VIDEO_PIPELINE_TYPE_DEFAULT, "") \
  X(VIDEO_PIPELINE_TYPE_DXT1, "dx1") \
  X(VIDEO_PIPELINE_TYPE_FFMPEG, "ffmpeg") \
  X(VIDEO_PIPELINE_TYPE_GENERIC, "generic") \
  X(VIDEO_PIPELINE_TYPE_GENERIC_TCP, "generic_tcp") \
  X(VIDEO_PIPELINE_TYPE_GENERIC_TCP_LEGACY, "generic_tcp_legacy") \
  X(VIDEO_PIPELINE_TYPE_SHARED_TEXTURE, "shared") \
  X(AUDIO_CONTENT_PROTECTION, "audioContentProtection") \
  X(AUDIO_FORMAT, "audioFormat") \
  X(AUDIO_PIPELINE_TYPE, "audioPipelineType") \
  X(AUDIO_SYSTEM_NATIVE_OUTPUT_FRAMES, "audioSystemNativeOutputFrames") \
  X(AUDIO_SYSTEM_NATIVE_OUTPUT_SAMPLIG_RATE, "audioSystemNativeOutputSamplingRate") \
  X(AUTO_HW_CURSOR_ENABLED, "autoHWCursorEnabled") \
  X(AVSOURCE_LAZY_START_PIPELINE, "lazyStartPipeline") \
  X(BANDWIDTH_MANAGER, "bandwidthManager") \
  X(BW_MANAGER_INTERFACE, "bwManagerInterface") \
  X(BW_MANAGER_STATIC_VIDEO_BW_FACTOR, "bwManagerStaticVidFactor") \
  X(CONTENT_PROTECTION, "contentProtection") \
  X(DX1_COMPRESSION_LOAD_KERNEL_FROM_FILE, "dx1CompressionLoadKernelFromFile") \
  X(DX1_DECOMPRESSION_LOAD_KERNEL_FROM_FILE, "dx1DeCompressionLoadKernelFromFile") \
  X(DX1_KERNEL_PATH, "dxt1KernelPath") \
  X(EDID, "eDID") \
  X(FORCE_HIGH_VIDEO_QUALITY, "forceHighVideoQuality") \
  X(FUBU_CLIENT_INITIAL_WORK_MODE, "fubuClientInitialWorkMode") \
  X(GRACEFUL_EXCEPTION_HANDLING, "gracefulExceptionHandling") \
  X(IGNORE_I_FRAMES, "ignoreIFrames") \
  X(IHDCP_RECEIVER, "IHDCPReceiver") \
  X(INDUCED_VIDEO_LATENCY_OFFSET, "inducedVideoLatencyOffset") \
  X(INPUT_FORMAT, "inputFormat") \
  X(CHIP_CURSOR_ENABLED, "chipCursorEnabled") \
  X(LIMIT_HID_UIBC_TO_WINDOWS, "limitHidUibcToWindows") \
  X(OS_CURSOR_ENABLED, "osCursorEnabled") \
  X(OS_RTP_MARKER_BIT_ENABLED, "osRtpMarkerBitEnabled") \
  X(MULTICAST_ENABLED, "multicastEnabled") \
  X(NEGOTIATED_AUDIO_FORMAT, "negotiatedAudioFormat") \
  X(NEGOTIATED_INPUT_FORMAT, "negotiatedInputFormat") \
  X(NEGOTIATED_VIDEO_FORMAT, "negotiatedVideoFormat") \
  X(PACKETIZER_REPLACE_PTS_WITH_SEND_TS, "packetizerReplacePtsWithSendTs") \
  X(PEER_ADDRESS, "peerAddress") \
  X(PIPELINE_QUIRKS_NO_NAL_PREPEND, "pipelineQuirksNoNalPrepend") \
  X(RAW_AUDIO_DEPACKETIZER_ENABLED, "rawAudioDepacketizerEnabled") \
  X(RAW_VIDEO_DEPACKETIZER_ENABLED, "rawVideoDepacketizerEnabled") \
  X(RSK, "rsK") \
  X(RSN, "rsN") \
  X(RS_FEC, "rsFec") \
  X(RTP_PORT, "rtpPort") \
  X(RTSP_CONNECTION_ABORT_TIMEOUT, "rtspConnectionAbortTimeout") \
  X(RTSP_CONNECTION_RETRIES, "rtspConnectionRetries") \
  X(RTSP_ENCRYPTION_DERIVE_KEY, "rtspEncryptionDeriveKey") \
  X(RTSP_ENCRYPTION_ENABLED, "rtspEncryptionEnabled") \
  X(RTSP_ENCRYPTION_IV, "rtspEncryptionIV") \
  X(RTSP_ENCRYPTION_KEY, "rtspEncryptionKey") \
  X(SERIAL_COM_PORT, "serialCOMPort") \
  X(SOURCE_NETWORK_SIMULATION_ENABLED, "sourceNetworkSimulationEnabled") \
  X(SOURCE_NETWORK_SIMULATION_SCENARIO, "sourceNetworkSimulationScenario") \
  X(STREAM_ENCRYPTION_ENABLED, "streamEncryptionEnabled") \
  X(STREAM_ENCRYPTION_IV, "streamEncryptionIV") \
  X(STREAM_ENCRYPTION_KEY_LEN, "streamEncryptionKeyLen") \
  X(STREAM_ENCRYPTION_KEY, "streamEncryptionKey") \
  X(SYNCHRONIZE_VIDEO, "synchronizeVideo") \
  X(TCP_TRANSPORT_INTERFACE, "tcpTransportInterface") \
  X(USE_RELIABLE_QOS_TRANSPORT, "reliableQosTransport") \
  X(VIDEO_FORMATS, "videoFormats") \
  X(VIDEO_PIPELINE_ADDITIONAL_LZ4_COMPRESS, "addtionalLz4Compress") \
  X(VIDEO_PIPELINE_ENCODER_BEGIN_PROMISE, "encoderBeginPromise") \
  X(VIDEO_PIPELINE_FORCE_SOURCE_RGBA, "forceSourceRgba") \
  X(VIDEO_PIPELINE_RENDER_FLIPPED_IMAGE, "renderFlippedImage") \
  X(VIDEO_PIPELINE_RESIZE_INPUT_IMAGE, "resizeInputImage") \
  X(VIDEO_PIPELINE_TYPE, "videoPipelineType")
// clang-format on
