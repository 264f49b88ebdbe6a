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

export declare class WhisperContext {
  /** Loads the model synchronously; throws "Failed to initialize whisper context" when it cannot. */
  constructor(options: WhisperContextOptions);
  /** Describes a model path without touching the file. */
  static loadModelInfo(path: string): { path: string; type: 'whisper' };
  /** The options the model was loaded with (the same object on every call). */
  getModelInfo(): WhisperModelInfo;
  /** Cancels every job of this context and frees the model once no job uses it. */
  release(): Promise<void>;
}

/** Registers one more release of the native log forwarder at environment teardown. */
export declare function __registerCleanup(): void;
