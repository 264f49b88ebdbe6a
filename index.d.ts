// Type declarations for whisper-napi.
import { Writable } from 'stream';

/**
 * The code of every error the module creates. Wrong call shapes are
 * TypeErrors with ERR_INVALID_ARG_TYPE; everything else is an Error.
 */
export type WhisperErrorCode =
  | 'ERR_INVALID_ARG_TYPE'
  | 'ERR_INVALID_ARG_VALUE'
  | 'ERR_INVALID_THIS'
  | 'ERR_WHISPER_MODEL'
  | 'ERR_WHISPER_VAD_MODEL'
  | 'ERR_WHISPER_AUDIO'
  | 'ERR_WHISPER_AUDIO_BUFFER'
  | 'ERR_WHISPER_EMPTY_AUDIO'
  | 'ERR_WHISPER_AUDIO_TOO_LONG'
  | 'ERR_WHISPER_RELEASED'
  | 'ERR_WHISPER_CANCELLED'
  | 'ERR_WHISPER_LIVE_OVERFLOW'
  | 'ERR_WHISPER_TRANSCRIPTION'
  | 'ERR_WHISPER_REQUEST'
  | 'ERR_WHISPER_INTERNAL'
  | 'ERR_WHISPER_NATIVE_MODULE';

/**
 * An error thrown or rejected with by the module: a fixed message, a code
 * and, where there is more to say, a cause.
 */
export interface WhisperError extends Error {
  code: WhisperErrorCode;
  /**
   * ERR_WHISPER_MODEL, ERR_WHISPER_VAD_MODEL, ERR_WHISPER_AUDIO: an Error whose
   * message is "<path>: <reason>" ("no such file", "is a directory",
   * "permission denied", "is a VAD model, not a Whisper model", ...), the line
   * that was also logged. ERR_WHISPER_TRANSCRIPTION: the library's status.
   * ERR_WHISPER_REQUEST: the error an option getter threw.
   */
  cause?: Error;
}

export interface WhisperContextOptions {
  /** Path of a whisper.cpp model file (ggml format). Required. */
  filePath: string;
  /** Run the model on a GPU (Vulkan) when one is available. Default true. */
  useGpu?: boolean;
  /** Use flash attention. Default false. */
  useFlashAttn?: boolean;
  /**
   * DTW token times (whisper.cpp's dtw_token_timestamps): the alignment heads
   * of a model by its name, or the heads of the n top-most text layers of any
   * model. Tokens then carry tDtw and words take their times from it. Not
   * with useFlashAttn. An unknown name is a TypeError (ERR_INVALID_ARG_VALUE)
   * that lists the valid ones.
   */
  dtw?: DtwPreset | { topMost: number };
  /**
   * Jobs of the context that run at the same time, each on a decoding state
   * of its own. Default 1; at most the processors the process may use.
   */
  parallelJobs?: number;
}

export type DtwPreset =
  | 'tiny.en' | 'tiny' | 'base.en' | 'base' | 'small.en' | 'small' | 'medium.en' | 'medium'
  | 'large-v1' | 'large-v2' | 'large-v3' | 'large-v3-turbo';

export interface WhisperModelInfo {
  filePath: string;
  useGpu: boolean;
  useFlashAttn: boolean;
  parallelJobs: number;
}

/** A library log line: `text` is the line as whisper.cpp or ggml wrote it. */
export type NativeLogCallback = (level: 'debug' | 'info' | 'warn' | 'error', text: string) => void;

export interface NativeLogOptions {
  /**
   * Keep the lines this forwarder receives off standard error (the library's
   * lines and the audio loader's diagnostics) while it is installed. Default false.
   */
  quiet?: boolean;
}

/**
 * Transcription options. Keys are matched exactly (inherited enumerable keys
 * count); a value of another type is ignored. Integers lose their fraction;
 * apart from the bounds noted here, numbers go to whisper.cpp as they are.
 */
export interface TranscribeOptions {
  /** Spoken language, e.g. "en"; "auto" (or "") lets a multilingual model detect it. Default "en". */
  language?: string;
  /** Translate into English (multilingual models). Default false. */
  translate?: boolean;
  /**
   * Threads of the decode: at least 1 and at most the processors the process may run on (its affinity mask and
   * cgroup CPU quota). Default: min(4, hardware threads), lowered to the processors the process may run on.
   */
  maxThreads?: number;
  /** Most text tokens kept as context from earlier windows. Default 16384. */
  maxContext?: number;
  /** Longest segment in characters; needs tokenTimestamps. Default 0 (no limit). */
  maxLen?: number;
  /** Token-level timestamps (lets maxLen split segments). Default false. */
  tokenTimestamps?: boolean;
  /** Speaker-turn detection of tinydiarize models. Default false. */
  tdrzEnable?: boolean;
  /** Timestamp-token probability threshold. Default 0.01. */
  wordThold?: number;
  /** Start of the audio to decode, in ms (a negative offset counts as 0). Default 0. */
  offset?: number;
  /** Length of audio to decode from offset, in ms; 0, or a length past the end, means to the end. Default 0. */
  duration?: number;
  /** Initial sampling temperature, kept within 0..1. Default 0. */
  temperature?: number;
  /** Temperature step of the fallback on a failed window (at least 0.01 when positive); 0 turns fallback off. Default 0.2. */
  temperatureInc?: number;
  /** Above 1: beam search of that many beams (at most 8; more decode with 8). 1 or unset: greedy. */
  beamSize?: number;
  /** Candidates sampled at a fallback temperature (at most 8). Default 5. */
  bestOf?: number;
  /** Text that conditions the first window. */
  prompt?: string;
  /**
   * Decode only the speech that the library's voice-activity detection finds
   * (one detector thread, CPU; a model path is required to turn it on) in the
   * audio that offset and duration choose; segment times stay on the audio's
   * own timeline. The job rejects with "Failed to load VAD model: <path>" for
   * a file that is no VAD model. Such a job decodes in one piece (nProcessors
   * is ignored).
   */
  vad?: TranscribeVadOptions;
  /**
   * Split the audio into this many parts decoded in parallel (each with its
   * own model state). 1, 0 and negative counts decode in one piece. Default 1.
   */
  nProcessors?: number;
  /**
   * Called on the JavaScript thread with whisper.cpp's progress percentage.
   * An exception it throws is the process's uncaught exception; the job goes on.
   */
  onProgress?: (percent: number) => void;
  /** Called on the JavaScript thread when segments have been decoded; exceptions as for onProgress. */
  onNewSegments?: (event: NewSegmentsEvent) => void;
  /** Each segment gets tokens, words and noSpeechProb (in the result and the events). Default false. */
  tokens?: boolean;
  /** With tokens: special and timestamp tokens too. Default false. */
  specialTokens?: boolean;
  /** Suppress non-speech tokens (whisper-cli --suppress-nst). Default false. */
  suppressNonSpeechTokens?: boolean;
  /** Suppress the tokens that match this regular expression (ECMAScript syntax of std::regex); one that does not compile is a TypeError. */
  suppressRegex?: string;
  /** Probability of no speech above which a window is taken for silence. Default 0.6. */
  noSpeechThold?: number;
  /** Entropy above which a decode falls back to a higher temperature. Default 2.4. */
  entropyThold?: number;
  /** Average log probability below which a decode falls back. Default -1. */
  logprobThold?: number;
  /** With maxLen, cut segments between words only. Default false. */
  splitOnWord?: boolean;
  /** Encoder window in frames, 0 (the model's own, 1500) up to the model's. Default 0. */
  audioCtx?: number;
  /** Put the prompt before every window, not only the first. Default false. */
  carryInitialPrompt?: boolean;
  /** Longest segment in tokens, 0 for no limit; negative is a TypeError. Default 0. */
  maxTokens?: number;
  /** One segment per window. Default false. */
  singleSegment?: boolean;
  /** A GBNF grammar the transcript is held to; one that does not parse is a TypeError naming the line and column. */
  grammar?: string;
  /** The grammar's start rule. Default "root". */
  grammarRule?: string;
  /** How much tokens outside the grammar are held back. Default 100. */
  grammarPenalty?: number;
}

export interface TranscribeVadOptions extends VadOptions {
  /** Path of a whisper.cpp VAD model file (e.g. ggml-silero-v6.2.0.bin). */
  modelPath: string;
}

/** A transcribed segment; times in milliseconds from the start of the audio. */
export interface TranscriptSegment {
  text: string;
  t0: number;
  t1: number;
  /** With tokens: the probability that the segment's window holds no speech. */
  noSpeechProb?: number;
  /** With tokens: its tokens (special ones only with specialTokens). */
  tokens?: TranscriptToken[];
  /** With tokens: its words, punctuation attached to the word before it. */
  words?: TranscriptWord[];
  /** With tdrzEnable: whether the model marks a speaker turn after the segment. */
  speakerTurnNext?: boolean;
}

/** A token; tokens whose bytes only together make a character are one. Times in ms. */
export interface TranscriptToken {
  id: number;
  text: string;
  /** Its probability. */
  p: number;
  t0: number;
  t1: number;
  /** With the context's dtw option: the DTW time of the token. */
  tDtw?: number;
}

/** A word: the tokens from one that starts with a space up to the next. */
export interface TranscriptWord {
  text: string;
  t0: number;
  t1: number;
  /** The lowest probability of its tokens. */
  p: number;
}

export interface LanguageDetection {
  /** The language code ("en", "de", ...). */
  language: string;
  probability: number;
  /** Every language's probability, by code. */
  probabilities: Record<string, number>;
}

export interface DetectLanguageOptions {
  /** Where the 30 s window begins, in ms (0 or more). Default 0. */
  offset?: number;
  /** Threads. Default: up to 4. */
  maxThreads?: number;
}

export interface DetectLanguageJob {
  /** Cancels the detection; resolves at once. */
  stop(): Promise<void>;
  /** Rejects with ERR_WHISPER_MODEL for an English-only model, ERR_WHISPER_CANCELLED when stopped. */
  promise: Promise<LanguageDetection>;
}

export interface NewSegmentsEvent {
  /** Segments in this event. */
  nNew: number;
  /** Segments of the job so far, this event's included. */
  totalNNew: number;
  /** This event's segment texts joined. */
  result: string;
  /** A text ends in " [SPEAKER_TURN]" when tdrzEnable is on and the model marks a turn after it. */
  segments: TranscriptSegment[];
}

export interface TranscribeResult {
  /** All segment texts joined, without speaker-turn marks. */
  result: string;
  isAborted: boolean;
  segments: TranscriptSegment[];
  /** With language "auto": the language detected and decoded in. */
  language?: string;
  /** With language "auto": its probability (1 for an English-only model). */
  languageProbability?: number;
  /** With tokens: the length of the audio decoded from the file or buffer, in ms. */
  duration?: number;
}

export interface TranscribeJob {
  /**
   * Cancels the job; resolves at once with undefined, and changes nothing once the job has settled. A job that
   * has not started does not start; one decoding its file stops decoding; a transcription under way stops within
   * milliseconds (inside the spectrogram, the encoder and every decoder step) and delivers no further event. The
   * promise then rejects with "Transcription cancelled".
   */
  stop(): Promise<void>;
  /**
   * Settles after every event of the job; rejects with a WhisperError:
   * "Transcription cancelled" (ERR_WHISPER_CANCELLED) when cancelled,
   * "Failed to load audio file: <path>" (ERR_WHISPER_AUDIO) and others.
   */
  promise: Promise<TranscribeResult>;
}

export declare class WhisperContext {
  /**
   * Loads the model synchronously; throws a WhisperError "Failed to initialize
   * whisper context" (ERR_WHISPER_MODEL) whose cause says why when it cannot.
   */
  constructor(options: WhisperContextOptions);
  /**
   * Loads the model on a worker-pool thread. The options are read and checked
   * at once (the constructor's TypeErrors are thrown); the promise rejects
   * with Error "Failed to initialize whisper context" when the model cannot load.
   */
  static create(options: WhisperContextOptions): Promise<WhisperContext>;
  /** Describes a model path without touching the file. */
  static loadModelInfo(path: string): { path: string; type: 'whisper' };
  /**
   * Switches the process-wide native log forwarder on (true and a callback)
   * or off (false). While on, every whisper.cpp and ggml log line, and the
   * module's own error lines (the causes of refused models and audio), reach
   * the callback on this JavaScript thread and the event loop is kept alive;
   * with { quiet: true } the lines no longer go to standard error.
   * An exception the callback throws is the process's uncaught exception.
   */
  static toggleNativeLog(enable: boolean, callback?: NativeLogCallback, options?: NativeLogOptions): void;
  /** The options the model was loaded with (the same object on every call). */
  getModelInfo(): WhisperModelInfo;
  /**
   * Decodes an audio file (WAV, FLAC, MP3, Ogg Vorbis; "-" for standard input)
   * and transcribes it in the background; the call returns at once. Jobs of one context
   * run one after the other. Throws TypeError "Expected file path" without an
   * argument and Error "Invalid whisper context" after release().
   */
  transcribeFile(path: string, options?: TranscribeOptions): TranscribeJob;
  /** The same as transcribeFile. */
  transcribe(path: string, options?: TranscribeOptions): TranscribeJob;
  /** Transcribes 16-bit little-endian mono PCM at 16 kHz. Throws TypeError "Expected ArrayBuffer" for anything else. */
  transcribeData(pcm: ArrayBuffer, options?: TranscribeOptions): TranscribeJob;
  /** Cancels the job with this id (1, 2, 3, ... per context, in request order); an unknown id changes nothing. */
  abortTranscribe(jobId: number): Promise<void>;
  /**
   * Detects the spoken language of a file (a path) or of 16-bit mono PCM at
   * 16 kHz (an ArrayBuffer) on 30 s from the offset, on a worker-pool thread,
   * without transcribing.
   */
  detectLanguage(audio: string | ArrayBuffer, options?: DetectLanguageOptions): DetectLanguageJob;
  /** Cancels every job of this context and frees the model once no job uses it. */
  release(): Promise<void>;
  /** Transcribes audio written as it is recorded (see LiveTranscription). */
  createLiveTranscription(options?: LiveTranscriptionOptions): LiveTranscription;
}

export interface LiveTranscriptionOptions extends Omit<TranscribeOptions, 'onProgress' | 'onNewSegments' | 'offset' | 'duration'> {
  /** New audio between two decodes, in ms. Default 1000. */
  stepMs?: number;
  /** The most audio one decode covers, in ms (at least twice stepMs). Default 10000. */
  maxWindowMs?: number;
  /** Audio waiting to be decoded from which write() returns false, in ms. Default 10000. */
  maxLagMs?: number;
  /** Audio kept in memory at most, in ms; past it writes are refused (ERR_WHISPER_LIVE_OVERFLOW). Default 120000. */
  maxBufferMs?: number;
  onPartial?: (partial: LivePartial) => void;
  onSegment?: (segment: LiveSegment) => void;
}

/** The current guess for the speech not yet committed; it may change. Times in ms on the stream's timeline. */
export interface LivePartial {
  text: string;
  t0: number;
  t1: number;
  /** Audio received but not yet decoded when the event was made, in ms. */
  lagMs: number;
}

/** A committed segment: it never changes. */
export interface LiveSegment extends TranscriptSegment {
  lagMs: number;
}

export interface LiveResult {
  result: string;
  segments: TranscriptSegment[];
  language?: string;
}

/**
 * A Writable of 16 kHz mono audio: 16-bit little-endian PCM bytes (Buffer,
 * Uint8Array, ArrayBuffer), Int16Array or Float32Array chunks.
 */
export declare class LiveTranscription extends Writable implements AsyncIterable<LiveSegment> {
  write(chunk: Buffer | Uint8Array | ArrayBuffer | Int16Array | Float32Array, callback?: (error?: Error | null) => void): boolean;
  /** Decodes what is left, commits it, resolves with the whole result. */
  end(callback?: () => void): Promise<LiveResult> & this;
  /** Ends at once; end()'s promise rejects with "Transcription cancelled". */
  stop(): Promise<void>;
  on(event: 'partial', listener: (partial: LivePartial) => void): this;
  on(event: 'segment', listener: (segment: LiveSegment) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  [Symbol.asyncIterator](): AsyncIterator<LiveSegment>;
}

export interface WhisperVadContextOptions {
  /** Path of a whisper.cpp voice-activity-detection model file (e.g. ggml-silero-v6.2.0.bin). Required. */
  filePath: string;
  /** Recorded in the model information only: detection always runs on the CPU. Default true. */
  useGpu?: boolean;
  /**
   * Threads of one detection (32-bit integer, fraction dropped), at most the processors the process may run on;
   * 0 or less lets ggml choose. Default 1 (more threads are not faster; see docs/performance.md).
   */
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
  /**
   * Loads the model synchronously; throws a WhisperError "Failed to initialize
   * whisper vad context" (ERR_WHISPER_VAD_MODEL) whose cause says why when it cannot.
   */
  constructor(options: WhisperVadContextOptions);
  /**
   * Loads the model on a worker-pool thread, as WhisperContext.create; rejects
   * with Error "Failed to initialize whisper vad context" when it cannot.
   */
  static create(options: WhisperVadContextOptions): Promise<WhisperVadContext>;
  /** Describes a model path without touching the file. */
  static loadModelInfo(path: string): { path: string; type: 'whisper_vad' };
  /** The same switch as WhisperContext.toggleNativeLog. */
  static toggleNativeLog(enable: boolean, callback?: NativeLogCallback, options?: NativeLogOptions): void;
  /** The options the model was loaded with (the same object on every call). */
  getModelInfo(): WhisperVadModelInfo;
  /** Speech ranges of an audio file (WAV, FLAC, MP3, Ogg Vorbis) or of standard input ("-"). */
  detectSpeechFile(path: string, options?: VadOptions): Promise<SpeechSegment[]>;
  /** The same as detectSpeechFile. */
  detectSpeech(path: string, options?: VadOptions): Promise<SpeechSegment[]>;
  /** Speech ranges of 16-bit little-endian mono PCM at 16 kHz. */
  detectSpeechData(pcm: ArrayBuffer, options?: VadOptions): Promise<SpeechSegment[]>;
  /** Drops the context's hold on the model; queued and running detections reject as cancelled, later requests reject. */
  release(): Promise<void>;
}

/**
 * The transcript as SubRip text: numbered cues, times as 00:00:01,240, texts without their leading space.
 * Segments without text give no cue, and every cue ends after it starts (see docs/cli.md, "Subtitle cues").
 */
export declare function formatSrt(result: Pick<TranscribeResult, 'segments'>): string;
/** The transcript as WebVTT text ("WEBVTT", cues timed 00:00:01.240), the cues as formatSrt's, &, < and > escaped. */
export declare function formatVtt(result: Pick<TranscribeResult, 'segments'>): string;
/** The transcript as JSON text: { result, segments: [{ t0, t1, text }] }, times in milliseconds. */
export declare function formatJson(result: Pick<TranscribeResult, 'result' | 'segments'>): string;

/** Options of createServer: a model path or a loaded context, and the server's bounds. */
export interface ServerOptions {
  /** Path of the Whisper model to load (with parallelJobs = jobs). Either this or context. */
  model?: string;
  /** A context already loaded (created with parallelJobs of at least jobs); the server does not release it. */
  context?: WhisperContext;
  /** Transcriptions that run at once on the model. Default 1. */
  jobs?: number;
  /** Uploaded requests that may wait for a job; past jobs + maxQueue a request gets 429. Default 16. */
  maxQueue?: number;
  /** Largest upload in MB (1 MB = 1048576 bytes); larger ones get 413. Default 100. */
  maxUploadMb?: number;
  /** Requires "Authorization: Bearer <apiKey>" (compared in constant time) on every route but /health. */
  apiKey?: string;
  /** A VAD model: transcriptions decode only the speech it finds. */
  vadModel?: string;
  /** Passed to WhisperContext's useGpu when the server loads the model. */
  useGpu?: boolean;
  /** Threads of each transcription (maxThreads). Default: the module's. */
  threads?: number;
  /** Time for a request's headers to arrive, in ms. Default 15000. */
  headersTimeoutMs?: number;
  /** Time for a whole request (headers and upload) to arrive, in ms. Default 300000. */
  requestTimeoutMs?: number;
  /** An upload that sends nothing for this long (ms) is answered 408 and dropped. Default 30000. */
  uploadIdleMs?: number;
}

/** The server createServer returns: a Node http.Server, not yet listening. */
export interface WhisperServer extends import('http').Server {
  /** Resolves with the context once the model is loaded; rejects when it cannot be. */
  ready: Promise<WhisperContext>;
}

/**
 * An HTTP server of OpenAI's audio API (POST /v1/audio/transcriptions and /v1/audio/translations,
 * GET /v1/models, GET /health) over one model; see docs/server.md. Call listen() on it; close() finishes
 * the requests under way, closeAllConnections() also cancels their transcriptions.
 */
export declare function createServer(options: ServerOptions): WhisperServer;

/** Registers one more release of the native log forwarder at environment teardown. */
export declare function __registerCleanup(): void;
