#pragma once

#include "platform/MediaSampleBuffer.h"

namespace orvo {

enum class StreamType { audioOnly, video, unknown };

// Tells from one sample whether its stream carries audio only or video.
struct StreamTypeAnalyzer {
    static StreamType analyze(const MediaSampleBuffer& sampleBuffer);
};

} // namespace orvo
