// Script interface of the tolvar engine. Every AudioPlayer object is a handle on one shared engine.

/// <reference types="node" />

export type NodeCallback<T = null> = (error: null | string, result: T) => void;
/** Callback of the workers that answer with the error slot only. */
export type DoneCallback = (error: null) => void;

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

export interface AudioDeviceChange {
  name: string;
  /** Empty on this platform. */
  type: string;
}

export interface AudioDeviceFormat { sampleRate: number; bitDepth: number; channels: number; }
export interface AudioDevice {
  /** Driver name; "jack" when the JACK route is active. Pass it to setAudioDevice. */
  uuid: string;
  name: string;
  enabled: boolean;
  /** True for the system's default output device. */
  defaulted: boolean;
  /** The audio library's device flags. */
  flags: number;
  /** Empty on this platform, like formats and activeFormat. */
  transport: string;
  formats: AudioDeviceFormat[];
  activeFormat: AudioDeviceFormat;
}

/**
 * Frame target of tickVisualizer. The script allocates the four Buffers once (512, 8192, 512 and 1024 bytes);
 * a tick that answers true copies each changed texture into its Buffer (at most the Buffer's length) and sets
 * the key of an unchanged texture to null, so the script keeps its own references and puts them back.
 */
export interface VisualizerTarget {
  /** 128 RGBA pixels: 64 smoothed band levels, then 64 peak markers. */
  frequencies?: Buffer | null;
  /** 32 rows of 64 RGBA pixels of band levels. */
  frequencyHistory?: Buffer | null;
  /** 32 current colours, then 32 previous ones, as RGBA pixels. */
  palette?: Buffer | null;
  /** 128 current loudness points, then 128 previous ones, as RGBA pixels. */
  loudness?: Buffer | null;
  /** Blend from the previous to the current palette and loudness curve, 0 to 1; 1 when settled. */
  crossfade?: number;
  /** Row of frequencyHistory written last; -1 before the first. */
  historyIndex?: number;
  /** Track progress in percent. */
  progress?: number;
}

export interface NetworkCost { constrained: boolean; expensive: boolean; }

/** Request headers: every own property becomes one header, its value converted to a string. */
export type RequestHeaders = Record<string, string | number | boolean>;
/** Response or request headers as received: lower-case names; repeated headers are joined with ", ". */
export type ReceivedHeaders = Record<string, string>;

export interface NetworkFetchOptions {
  /** Path of a file whose content is sent as the request body. */
  dataFile?: string;
  /** Request body. */
  data?: string;
  /** Byte offset: the range from here to the end is requested. */
  offset?: number;
  headers?: RequestHeaders;
  /** Connect timeout in ms; 30000 when absent. */
  timeout?: number;
  /** Download the body into this file instead of delivering it in the completion event. */
  file?: string;
  /** Send NetworkRequestProgress events. */
  progress?: boolean;
  /** Parse the body as an EventSource stream and send NetworkRequestMessage events. */
  eventSource?: boolean;
  /** "arraybuffer" delivers the body as an ArrayBuffer instead of text. */
  responseType?: 'arraybuffer' | string;
}

export interface NetworkRequestProgress {
  id: number;
  /** Bytes received before the chunk that triggered this report. */
  downloaded: number;
  /** Content length; 0 when unknown. */
  total: number;
}

export interface NetworkRequestCompleted {
  id: number;
  /** HTTP status, or the negated transport error code; -10000 cancelled, -10001 output file failure, -10002 response too large. */
  status: number;
  /** The transport's text for a failed transfer, else empty. */
  statusText: string;
  /** Body bytes received, or written to the output file. */
  bytesWritten: number;
  /**
   * The body: text (invalid UTF-8 and NUL bytes replaced by "?"), or an ArrayBuffer for
   * responseType "arraybuffer" (absent if that body was too large to hand over).
   */
  data?: string | ArrayBuffer;
  headers: ReceivedHeaders;
}

export interface NetworkRequestMessage {
  id: number;
  /** Event name of the EventSource message ("ping" for a comment line). */
  event: string;
  data: string;
}

export interface HttpRequest {
  /** Request id to answer with httpCompleteRequest, httpSendData or httpSendFile. */
  id: number;
  /** Lower case, e.g. "get". */
  method: string;
  /** The URL up to, not including, "?". */
  path: string;
  /** The text after the first "?", else empty. */
  query: string;
  /** Dotted IPv4, or eight groups of four hex digits for IPv6; empty when unknown. */
  remoteAddress: string;
  headers: ReceivedHeaders;
}

/**
 * Numeric arguments that are NaN or infinite after the script's number conversion ("abc" included) are
 * ignored with a warning in the log, and the previous value stays: setVolume, setRate, setPreamp,
 * setDsdGain, setEqualizerPreamp, setEqualizerValues (any element), seekTime and seekRelative. An item's
 * gain that is not finite means no gain information.
 */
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
  /** Adopts a downloaded copy of the media with this cache key at destination; true when a copy was placed. */
  assimilateOfflineMediaFile(key: string, destination: string): boolean;
  setAudioDeviceChangeCallback(callback: (device: AudioDeviceChange) => void): void;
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
  /**
   * Corner colours of an image: pixels holds width x height pixels of 4 bytes (blue, green, red, unused).
   * Answers up to 20 "#RRGGBB" strings, five per corner: top left, top right, bottom right, bottom left.
   */
  analyzeImage(pixels: Buffer, width: number, height: number, callback: NodeCallback<string[]>): void;
  /** Four "#RRGGBB" background colours in the same corner order, or none; same arguments as analyzeImage. */
  analyzeImageCircularGradient(pixels: Buffer, width: number, height: number,
    callback: NodeCallback<string[]>): void;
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
  /** smoothing: 0.3 when NaN (e.g. undefined). */
  setVisualizer(history: boolean, keepFrequencies: boolean, peaks: boolean, smoothing: number): void;
  /** Advances one frame; true when something changed and target was updated, else false (target untouched). */
  tickVisualizer(target: VisualizerTarget): boolean;
  /** Loudness curve of the current track, in dB. */
  sendVisualizerLoudness(levels: number[]): void;
  /** Colours as integers 0xRRGGBB. */
  sendVisualizerPalette(colors: number[]): void;
  initializeFileLogging(basePath: string): void;
  sendLog(level: number, message: string): void;
  networkInitialize(callback: NodeCallback): void;
  networkSetRequestCallbacks(progress: (event: NetworkRequestProgress) => void,
    completed: (event: NetworkRequestCompleted) => void, message: (event: NetworkRequestMessage) => void): void;
  networkSetCostChangeCallback(callback: (cost: NetworkCost) => void): void;
  /**
   * Starts a request under the script's own 32-bit id; the callback only says it was queued, the outcome
   * arrives as a NetworkRequestCompleted event.
   */
  networkFetch(id: number, method: string, url: string, options: NetworkFetchOptions, callback: NodeCallback): void;
  networkCancel(id: number, callback: NodeCallback): void;
  getAudioDevices(callback: NodeCallback<AudioDevice[]>): void;
  setAudioDevice(uuid: string, callback: NodeCallback): void;
  setAudioStreamRecording(enabled: boolean): void;
  setSourceMatchingMode(mode: number): void;
  /** Listens on port (kept if already listening); answers the port actually listened on, or -1. */
  httpStart(port: number, callback: NodeCallback<number>): void;
  httpStop(callback: DoneCallback): void;
  /**
   * Answers a request. With keepOpen the response stays open for httpSendData chunks. A value between keepOpen
   * and the callback is ignored.
   */
  httpCompleteRequest(id: number, status: number, headers: RequestHeaders, body: string, keepOpen: boolean,
    callback: DoneCallback): void;
  httpCompleteRequest(id: number, status: number, headers: RequestHeaders, body: string, keepOpen: boolean,
    ignored: unknown, callback: DoneCallback): void;
  /** Sends a chunk on a kept-open request; empty data ends it. Answers false for an unknown or gone request. */
  httpSendData(id: number, data: string, callback: NodeCallback<boolean>): void;
  /** Streams a file as the answer (404 when it cannot be opened); answers true, also for an unknown id. */
  httpSendFile(id: number, headers: RequestHeaders, path: string, callback: NodeCallback<boolean>): void;
  httpSetRequestReceivedCallback(callback: (request: HttpRequest) => void): void;
}
