// Script interface of the tolvar engine. Every AudioPlayer object is a handle on one shared engine.

export type NodeCallback<T = null> = (error: null | string, result: T) => void;

export interface Connection { uri: string; local?: boolean; relay?: boolean; }

export interface Part {
  endpoint?: string; bitrate?: number; container?: string; codec?: string; sampleRate?: number; channels?: number;
}

export interface Item {
  connections: Connection[];
  parts: Part[];
  source?: string; token?: string; sourceVersion?: string;
  /** dB; below -1000 means no gain information */
  gain?: number;
  startOffset?: number; endOffset?: number; displayOffset?: number;
  identifier?: string; key?: string; ratingKey?: string; duration?: number;
  startRamp?: string; endRamp?: string; longFormAudio?: boolean; paused?: boolean;
}

export interface PlayerInfo {
  clientIdentifier?: string; platform?: string; platformVersion?: string; product?: string;
  version?: string; device?: string; deviceName?: string; username?: string;
}

export interface State {
  state: 'playing' | 'paused' | 'buffering' | 'error' | 'stopped' | string;
  time: number; duration: number; volume: number; identifier: string; buffered: number; rate: number;
  dynamicBoost: boolean; silenceCompression: boolean; container: string; codec: string; bitrate: number;
  transcoding: boolean; looping: boolean;
}

export interface LogEntry { level: number; message: string; }

export interface AudioDeviceFormat { sampleRate: number; bitDepth: number; channels: number; }
export interface AudioDevice {
  uuid: string; name: string; enabled: boolean; defaulted: boolean; flags: number; transport: string;
  formats: AudioDeviceFormat[]; activeFormat: AudioDeviceFormat;
}

export declare class AudioPlayer {
  constructor();
  Destroy(): void;
  setPlayerInfo(info: PlayerInfo): void;
  setCertPath(path: string): void;
  setPluginPath(path: string): void;
  setStateChangeCallback(callback: (state: State) => void): void;
  setStateChangeMaxInterval(seconds: number): void;
  enableStateChanges(): void;
  disableStateChanges(): void;
  setLoggerCallback(callback: (entry: LogEntry) => void): void;
  assimilateOfflineMediaFile(a: unknown, b: unknown): unknown;
  setAudioDeviceChangeCallback(callback: (device: { name: string; type: string }) => void): void;
  enqueue(item: Item, callback: NodeCallback): void;
  remove(identifier: string, callback: NodeCallback): void;
  setPlayQueue(source: string, sourceVersion: string, playQueuePath: string, token: string, connections: Connection[]): void;
  seekTime(ms: number): void;
  seekRelative(ms: number): void;
  pause(immediate: boolean, callback: NodeCallback): void;
  resume(callback: NodeCallback): void;
  playPause(): void;
  stop(callback: NodeCallback): void;
  setEqualizerValues(frequencies: number[], gains: number[]): void;
  setDynamicBoost(enabled: boolean): void;
  setSilenceCompression(enabled: boolean): void;
  setRate(rate: number): void;
  setLooping(looping: boolean): void;
  getState(callback: NodeCallback<State>): void;
  getQueue(callback: NodeCallback<string[]>): void;
  setVolume(volume: number): void;
  analyzeImage(a: unknown, b: unknown, c: unknown, callback: NodeCallback<unknown>): void;
  analyzeImageCircularGradient(a: unknown, b: unknown, c: unknown, callback: NodeCallback<unknown>): void;
  setTranscodeBitrateThresholdWiFi(kbps: number): void;
  setTranscodeBitrateThresholdCellular(kbps: number): void;
  setCachingLimitWiFi(items: number): void;
  setCachingLimitCellular(items: number): void;
  clearCache(callback: NodeCallback): void;
  setCacheMaxSize(size: number): void;
  setPreamp(dB: number): void;
  setDsdGain(gain: number): void;
  setSampleRateQuality(quality: number): void;
  setEqualizerPreamp(dB: number): void;
  setLimiter(enabled: boolean): void;
  setConversionBitrate(kbps: number): void;
  setConversionMixdownToStereo(enabled: boolean): void;
  setMixdownToStereo(enabled: boolean): void;
  setPrecacheNetworkSpeed(mbits: number): void;
  setOfflineMediaPaths(paths: string[]): void;
  setPreferDownloadedMedia(mode: number): void;
  setHighQualityVisualizers(enabled: boolean): void;
  onNetworkChanged(networkType: number): void;
  setVisualizer(a: unknown, b: unknown, c: unknown, d: unknown): void;
  tickVisualizer(a: unknown): void;
  sendVisualizerLoudness(values: unknown[]): void;
  sendVisualizerPalette(values: unknown[]): void;
  initializeFileLogging(basePath: string): void;
  sendLog(level: number, message: string): void;
  networkInitialize(callback: NodeCallback): void;
  networkSetRequestCallbacks(progress: (event: object) => void, completed: (event: object) => void,
    message: (event: object) => void): void;
  networkSetCostChangeCallback(callback: (cost: { constrained: boolean; expensive: boolean }) => void): void;
  networkFetch(a: unknown, b: unknown, c: unknown, d: unknown, callback: NodeCallback): void;
  networkCancel(id: unknown, callback: NodeCallback): void;
  getAudioDevices(callback: NodeCallback<AudioDevice[]>): void;
  setAudioDevice(uuid: string, callback: NodeCallback): void;
  setAudioStreamRecording(enabled: boolean): void;
  setSourceMatchingMode(mode: number): void;
  httpStart(options: unknown, callback: NodeCallback<number>): void;
  httpStop(callback: NodeCallback): void;
  httpCompleteRequest(...args: unknown[]): void;
  httpSendData(id: unknown, data: unknown, callback: NodeCallback<boolean>): void;
  httpSendFile(id: unknown, path: unknown, options: unknown, callback: NodeCallback<boolean>): void;
  httpSetRequestReceivedCallback(callback: (request: object) => void): void;
}
