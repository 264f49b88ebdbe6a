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

/** Registers one more release of the native log forwarder at environment teardown. */
export declare function __registerCleanup(): void;
