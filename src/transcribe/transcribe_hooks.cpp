#include "transcribe/transcribe_hooks.h"

#include <new>

#include "transcribe/event_deliveries.h"
#include "transcribe/segment_copy.h"
#include "transcribe/transcribe_callback_context.h"

namespace {

void progressHook(whisper_context*, whisper_state*, int progress, void* userData) {
  auto* context = static_cast<TranscribeCallbackContext*>(userData);
  if (context->aborted() || !context->progressTsfn.isOpen()) return;
  try {
    context->progressTsfn.post(new ProgressDelivery(context->shared_from_this(), progress));
  } catch (const std::bad_alloc&) {
    // The event is dropped, as one that cannot be queued.
  }
}

// The library is paused here, so its segments are copied now rather than
// read later on the JavaScript thread while it goes on decoding.
void newSegmentHook(whisper_context* ctx, whisper_state*, int nNew, void* userData) {
  auto* context = static_cast<TranscribeCallbackContext*>(userData);
  if (context->aborted()) return;
  context->totalSegments += nNew;
  if (!context->newSegmentsTsfn.isOpen()) return;
  const int32_t total = context->totalSegments;
  try {
    auto segments = copySegments(ctx, total - nNew, total, context->tdrzEnabled);
    context->timeline.mapSegments(segments);
    context->newSegmentsTsfn.post(
        new NewSegmentsDelivery(context->shared_from_this(), nNew, total, std::move(segments)));
  } catch (const std::bad_alloc&) {
    // The event is dropped, as one that cannot be queued.
  }
}

}  // namespace

void installTranscribeHooks(whisper_full_params& params, TranscribeCallbackContext* context, bool hasProgress,
                            bool hasNewSegments) {
  if (hasProgress) {
    params.progress_callback = progressHook;
    params.progress_callback_user_data = context;
  }
  if (hasNewSegments) {
    params.new_segment_callback = newSegmentHook;
    params.new_segment_callback_user_data = context;
  }
}
