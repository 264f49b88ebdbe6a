// Type declarations for whisper-napi.

export interface WhisperContextOptions {
  /** Path of a whisper.cpp model file (ggml format). Required. */
  filePath: string;
  /** Run the model on a GPU (Vulkan) when one is available. Default true. */
  useGpu?: boolean;
  /** Use flash attention. Default false. */
  useFlashAttn?: boolean;
}

export interface WhisperModelInfo {
  filePath: string;
  useGpu: boolean;
  useFlashAttn: boolean;
}

/** A library log line: `text` is the line as whisper.cpp or ggml wrote it. */
export type NativeLogCallback = (level: 'debug' | 'info' | 'warn' | 'error', text: string) => void;

export declare class WhisperContext {
  /** Loads the model synchronously; throws "Failed to initialize whisper context" when it cannot. */
  constructor(options: WhisperContextOptions);
  /** Describes a model path without touching the file. */
  static loadModelInfo(path: string): { path: string; type: 'whisper' };
  /**
   * Switches the process-wide native log forwarder on (true and a callback)
   * or off (false). While on, every whisper.cpp and ggml log line reaches the
   * callback on this JavaScript thread and the event loop is kept alive.
   */
  static toggleNativeLog(enable: boolean, callback?: NativeLogCallback): void;
  /** The options the model was loaded with (the same object on every call). */
  getModelInfo(): WhisperModelInfo;
  /** Cancels every job of this context and frees the model once no job uses it. */
  release(): Promise<void>;
}

export interface WhisperVadContextOptions {
  /** Path of a whisper.cpp voice-activity-detection model file (e.g. ggml-silero-v6.2.0.bin). Required. */
  filePath: string;
  /** Recorded in the model information only: detection always runs on the CPU. Default true. */
  useGpu?: boolean;
  /** Threads of one detection (32-bit integer, fraction dropped). Default: the number of online processors. */
  nThreads?: number;
}

export interface WhisperVadModelInfo {
  filePath: string;
  useGpu: boolean;
  nThreads: number;
}

/** Detection options; values that are not numbers are ignored, no range is checked. */
export interface VadOptions {
  /** Speech probability from which a window counts as speech. Default 0.5. */
  threshold?: number;
  /** Shorter speech is dropped. Default 250. */
  minSpeechDurationMs?: number;
  /** Silence that ends a speech range. Default 100. */
  minSilenceDurationMs?: number;
  /** Longer speech is split. Default no limit. */
  maxSpeechDurationS?: number;
  /** Padding added on both sides of each range. Default 30. */
  speechPadMs?: number;
  /** Overlap in seconds the library uses when it copies speech. Default 0.1. */
  samplesOverlap?: number;
}

/** A speech range, in hundredths of a second from the start of the audio. */
export interface SpeechSegment {
  t0: number;
  t1: number;
}

export declare class WhisperVadContext {
  /** Loads the model synchronously; throws "Failed to initialize whisper vad context" when it cannot. */
  constructor(options: WhisperVadContextOptions);
  /** Describes a model path without touching the file. */
  static loadModelInfo(path: string): { path: string; type: 'whisper_vad' };
  /** The same switch as WhisperContext.toggleNativeLog. */
  static toggleNativeLog(enable: boolean, callback?: NativeLogCallback): void;
  /** The options the model was loaded with (the same object on every call). */
  getModelInfo(): WhisperVadModelInfo;
  /** Speech ranges of an audio file (WAV, FLAC, MP3, Ogg Vorbis) or of standard input ("-"). */
  detectSpeechFile(path: string, options?: VadOptions): Promise<SpeechSegment[]>;
  /** The same as detectSpeechFile. */
  detectSpeech(path: string, options?: VadOptions): Promise<SpeechSegment[]>;
  /** Speech ranges of 16-bit little-endian mono PCM at 16 kHz. */
  detectSpeechData(pcm: ArrayBuffer, options?: VadOptions): Promise<SpeechSegment[]>;
  /** Drops the context's hold on the model; running jobs finish, later requests reject. */
  release(): Promise<void>;
}

/** Registers one more release of the native log forwarder at environment teardown. */
export declare function __registerCleanup(): void;
