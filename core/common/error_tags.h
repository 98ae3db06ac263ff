#pragma once

// The product-wide list of error tags: name, Base, then the codes in order (AfterLast follows
// implicitly). One list feeds the C++ types, their message tables and the binding.
// clang-format off
#define VLT_ERROR_TAGS(X) \
  X(VeltramonicErrorsStart, 20000, First) \
  X(ServiceErrors, 20000, AlreadyConnected, ConnectionFailure, DisconnectionException, NotConnected, ConnectionAborted, ConnectionRejected, DisconnectionFailure, CommunicationError, InvalidKey) \
  X(SmsErrors, 20009, InvalidParameter, SmsSendFailure, InvalidResponse, InvalidEvent, RequestFailure, NoTarget, ParseError, SmsMessageTooLong) \
  X(IosErrors, 20019, AppLostForeground, InvalidPeer, Cancelled, DeprecatedDontUseThisErrorSendFailed, AppForegroundLocked, PairingFailed, AppStateUnknown, InvalidAppVersionTooOld, AppFailedToLaunch, Interrupted, DecryptInitFailed, DecryptFailed, InvalidCmd, InvalidAppVersionTooNew, WindowsOsTooOld, SmsDialogNotShowed, SmsDialogNotApproved, DependencyDisconnected, InternalError, InternalAppError, DeviceNotFound, DeviceConnectFailed, DeviceLost, DeviceConnectNotAllowed, DeviceConnectInitFailed, ServiceUninitialized, ErrorReceivingData, ErrorSendingData, DataDoesNotExist) \
  X(PhonebookErrors, 20069, InvalidParameter, AlreadyConnected, ConnectionFailure, DisconnectionException, NoTarget, InvalidResponse, ContactDoesntExist) \
  X(SdpAttributeErrors, 20099, AttributeNotFound, SyntaxError, InvalidTypeDescriptor, InvalidSizeDescriptor, InvalidSize) \
  X(ObexErrors, 20119, ServiceDiscoveryFailed, TransportConnectionFailed, TransportDisconnected, ParseFailure, InvalidState, ServiceRegistrationFailed, InvalidPath) \
  X(DriverErrors, 20149, AlreadyOpen, EmptyPath, MemoryAllocationFailure, DriverNotInstalled, DriverFailedToLoad, DriverUnloaded, VersionOld, VersionOldButCompatible, VersionNew, NotReady, Max) \
  X(HandsfreeErrors, 20199, StartTranscriptionFailure, StartRecordingFailure, InvalidPhoneNumber, CallAlreadyOngoing, ErrorResponse, ResponseNotProcessed) \
  X(AudioDeviceErrors, 20219, NoRecordingDevices, NoPlaybackDevices, NoAudioDevices, AlreadyStarted, Stopping, InputAlreadyOpen, InputMemoryAllocation, OutputAlreadyOpen, OutputMemoryAllocation, StartEncoderFailure, StartDecoderFailure, StartAecCapturerFailure, StartWasapiCapturerFailure, StartWasapiRendererFailure, StartBtScoMediaSourceFailure, StartBtScoMediaTargetFailure) \
  X(AudioMixerErrors, 20239, NoAudioInDevice, NoAudioOutDevice, NoAudioInOutDevice, CoInit, Enumerator, AudioDeviceMonitoring) \
  X(ControlSocketErrors, 20269, AlreadyStarted, NotRespondingToCmd, NotConnected) \
  X(IoDeviceErrors, 20289, AlreadyStreaming, RequestInProgress, ReadFailure, BtOff, CodecFailure) \
  X(IoDeviceRequestErrors, 20319, AlreadyConnected, NoBuffers, IoctlCallFailed, InvalidRequest) \
  X(VoiceRecognitionErrors, 20349, SiriNotAvailable, SiriDisabled) \
  X(WifiDirectErrors, 20399, InvalidArg, InvalidState, NotSupported, NotInitialized, PublishError, AlreadyInitialized, AcceptFailure, AsyncTaskFailure, CannotListen, CannotStopListening, CannotDisconnect, CannotCreatePersistentStorage, TeardownError, PeerDisconnected, DhcpFailure, ConnectionFailure, DiscoveryFailure, NoRadio, ConnectedWithPairing, ConnectionAborted, DiscoverySuccessfulNotAllowedToReadMac, ConnectionFailureInternalError, MiracastConflict) \
  X(LinkManagerErrors, 20449, LinkManagerInvalidState, LinkManagerActionCanceled, LinkManagerRmiConnectionFailed, LinkManagerRmiServerSideFailedResponding, LinkManagerLinkDoesntExist, LinkManagerLinkIsntConnected, LinkManagerThisLinkIsAlreadyUp, LinkManagerOpLevelIsEqualOrHigher, LinkManagerNoActiveLink) \
  X(P2pLinkErrors, 20499, P2pInvalidState, P2pInvalidStateAtRetry, P2pRetryCountDepleated, P2pDisconnecting, P2pWifiDirectDisconnected, P2pRmiDisocnnected, P2pConnectionCanceled, P2pConnectioFailedTooManyTimes, P2pLinkUpHandlingFailed, P2pMismatchedChannels, P2pHostWifiDisabled, P2pServerWifiDisabled, P2pConnectionNotAttempted, P2pConnectionNotAttemptedOrDiscoveryProblem, P2pDiscoveryProblem, P2pConnectionFailed, P2pConnectionValidationFailed, P2pConnectionInProgress, P2pAlreadyConnected, P2pWifiDisabled) \
  X(IpLinkErrors, 20549, IpLinkInvalidState, IpLinkActionCanceled, IpLinkRequestIfaceIsDown, IpLinkFailedRaisingTcpServer, IpLinkServerIsNotReadyForConnection, IpLinkIfaceMonitorFailedToStart, IpLinkRemoteIfaceMonitorFailedToStart) \
  X(WifiUtilErrors, 20599, InvalidHandle, NotConnected, NotAvailable, Dummy) \
  X(NetworkInterfaceMonitorErrors, 20629, InvalidState, IfaceTypeNotSpecified, IfaceTypeNotSupported) \
  X(RStreamErrors, 20699, ErrorStartingUnreliableStream, ErrorCreatingPPOSIface, ErrorRStreamStopped, ErrorRStreamInitFailed, ErrorInternal) \
  X(IpcErrors, 20799, ConnectionAborted, InvalidState, AlreadyConnected, AlreadyConnecting, NotConnected, AlreadyDisconnecting, SecurityValidationFailure) \
  X(RmiErrors, 20899, ParsingFailure, ResponseNoContentField, ResponseNoIdField, ResponseTooLate, InvalidState, ResponseNoEvent, Unknown, ServiceTeardown, InitFailure, InvalidRequest, MethodNotFound, MethodFailure, Internal, ResponseTimeout) \
  X(RmiTransportErrors, 20939, SocketFailure, ConnectionTimeout) \
  X(RmiUwpErrors, 20959, AppServiceConnectionFailed, AppServiceNotConnected, ListenerRegistrationFailed, ListenerConnectionFailed, DisconnectedListenerAlreadyDown) \
  X(RmiEncryptionErrors, 20979, InvalidIvs) \
  X(GenericInputSourceErrors, 21099, InputRegistrationFailure, InvalidWindow) \
  X(HidErrors, 21119, InvalidState, SocketIsDisconnected, TimeoutReached, FailedToSendKey, UpperCaseStringNotSupported, AlreadyStarted, SdpFailure, SdpHidRegistrationFailure) \
  X(SinkClientErrors, 21199, LinkNotConnected, InvalidState, LinkRestartFailed, SessionTeardown, FailedConnectingRmi, SessionWasTornDown, HidWillNotConnectUntilTimeout, AlreadyBeaming, NotBeaming, TearingDown, RequestTimeout) \
  X(SourceServerErrors, 21229, InvalidUserState, InvalidRmiState, InvalidP2pState, InvalidStackState, P2pConnectTimedOut, StackConnectionTimedOut, PeerDisconnected, SinkEventFailed, AudioScoUnsupported, AudioScoOn, AudioScoOff, AVStackToolError, AlreadyConnected, FailedDisconnectingHid, FailedHidDisconnectionTimeout, InvalidCodecRequested, VideoFormatIsNotSupported) \
  X(VideoErrors, 21259, NoPermission, AlreadyInit, NoInit, Cancelled, InitFailed, CaptureFailed, PrerequisitesHaventBeenMet, ErrorOpeningCodec) \
  X(RemoteRenderErrors, 21279, ErrorDeserializingData, ErrorSerializingData) \
  X(UibcErrors, 21299, PeerDisconnected, HostDisconnected, InvalidState, BadState, InitializationFailure, UibcSocketError, WfdLibFailure, BadIpAddress) \
  X(BandwidthManagementErrors, 21319, SocketMediaTargetNotReady, QueuedMediaStreamNotReady, EncoderNotReady, RmiInitFailure, RmiTimedOut, KeepAliveTimeout, RmiNotReady, RtspClientNotReady) \
  X(RtspErrors, 21339, BadState, ConnectionCanceled, PeerDisconnected, HostDisconnected, RtspSocketFailure, RtspSetupFailure, RtspClientSessionFailure, StartFailure) \
  X(ConnectivityManagerErrors, 21399, InvalidState, LocalBluetoothOff, PeerNotPaired, RemoteDeviceNotAvailable) \
  X(AppConnectivityErrors, 21429, IncompatibleApp, UnableToResolveServiceName, KeepAliveNotQueued) \
  X(AndroidAppsErrors, 21459, AppLaunchFailed, AppNotInstalled, AppDisabled, AppInstallStatusUnknown, ScreenIsOff) \
  X(HotspotErrors, 21499, UnableToStartHotspot) \
  X(AppSmsErrors, 21519, AppSmsSendAirplaneMode, AppSmsSendPermissionDenied, AppSmsSendException, AppSmsSendTimeout, AppSmsSendRadioOff, AppSmsSendNoService, AppSmsSendNullPdu, AppSmsSendGenericFailure, AppSmsSendWrongTypeRequested, AppSmsReadPhoneStateMissing) \
  X(ShareServiceErrors, 21549, InvalidUploadToken, ExpiredUploadToken, InvalidSeedLength, InvalidSinkState, InvalidLinkState, InvalidShareClientState, InvalidFile, FileTooLarge, Canceled, WebError) \
  X(UiFacadeErrors, 21599, DataUninitialized, BeamingAlreadyStarted, ErrorNotInitialized) \
  X(GeneralErrors, 21699, UnknownException) \
  X(RendererErrors, 21799, InitFailed, RenderFailed) \
  X(ConnectivityErrors, 21819, PeerIsNotInBtPeerList, PeerMustBeDisconnected) \
  X(TunnelingManagerErrors, 21839, LinkUnavailable, FailedInitTunnel, FailedStartTunnelInternalError) \
  X(BeamingManagerErrors, 21879, SessionNotConnected, AlreadyBeamingUsingManager, AlreadyBeamingInternally, BeamingNotActivated, InvalidParameter, CapturePermissionRejected, BeamingAborted, InvalidSourceParameters) \
  X(AVStackErrors, 21919, RtpNetworkFailure) \
  X(AVSinkSessionErrors, 21949, InvalidParams, AlreadyStarted, ConnectionFailed, PeerDisconnected, HostDisconnected, DepacketizerFailed, PipelineFailed, InvalidState, OperationInProgress, Unknown) \
  X(MediaServiceErrors, 21999, StorageNotAvailable, SyncAlreadyRunning, SyncFailedToStart, CantGetUrlForFile, CantParseUrlForFile, CantDownloadFile, MissingStoragePermission, IncompatibleMediaType, ShareManagerNotReady, CantGenerateThumbnail, HttpServerNotStarted, FileUriEmptyOrNull, FileUriSyntaxError, FileNotFoundOnPhone, FileTypeForbidden, MaxTransferCountReached, PhoneVersionTooOld, TransferOperationAlreadyInProgress) \
  X(InputServiceErrors, 22029, NoInputFocus, UnsupportedOnFocusedNode) \
  X(PairingErrors, 22049, PairingFailed, PairingRejected, PairingDeviceNotFound, InvalidCode, InvalidDeviceName, PairingSessionNotStarted) \
  X(ProtocolErrors, 22079, UNINITIALIZED, COMPATIBLE_LOCAL_NEWER, COMPATIBLE_REMOTE_NEWER, INCOMPATIBLE_LOCAL_NEWER, INCOMPATIBLE_REMOTE_NEWER, LEGACY, INCOMPATIBLE_FLAVOR, NO_REMOTE_SERVICE) \
  X(IoErrors, 22099, FileNotFound, FailedToOpenFile, FailedToCreateFile, FailedToDeleteFile) \
  X(SettingsErrors, 22149, SettingDoesNotExist, SettingDifferentType, FailedToUpdateStartupTask) \
  X(VeltramonicErrorsEnd, 24999, Last) \
  /* end of list */

// The library's own codes, for failures the shared list has no code for: a configuration file
// that cannot be read or that is not well formed (a malformed packet is ObexErrors::ParseFailure).
// They are numbered above the shared range and are not part of the host's enumeration.
#define VLT_LIBRARY_ERROR_TAGS(X) \
  X(ConfigurationErrors, 25000, FileUnreadable, FileMalformed) \
  /* end of list */
// clang-format on
