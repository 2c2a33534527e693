/*
 * Classifies a sample by the media type in its format description alone: muxed counts as video,
 * and a missing description or other type gives unknown.
 */
#include "protection/StreamTypeAnalyzer.h"

namespace orvo {

StreamType StreamTypeAnalyzer::analyze(const MediaSampleBuffer& sampleBuffer)
{
    if (!sampleBuffer.formatDescription)
        return StreamType::unknown;
    switch (sampleBuffer.formatDescription->mediaType) {
    case MediaType::video:
    case MediaType::muxed: return StreamType::video;
    case MediaType::audio: return StreamType::audioOnly;
    default: return StreamType::unknown;
    }
}

} // namespace orvo
