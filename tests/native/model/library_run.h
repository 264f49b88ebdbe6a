#pragma once
// Test support: a transcription straight through the library, no check first.
#include <string>
#include <vector>

#include "model_bytes.h"

// Exit codes of a child that ran one; a signal means the library aborted.
enum Result : int { Transcribed = 0, NotLoaded = 10, Failed = 11, Empty = 12, Threw = 13 };
const char* name(int result);

// Loads `model` from memory and transcribes `speech` (16 kHz mono) into `text`.
int transcribe(Bytes& model, const std::vector<float>& speech, bool flashAttn, std::string& text);
