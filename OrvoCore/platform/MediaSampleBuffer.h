#pragma once

#include <cstdint>
#include <optional>

namespace orvo {

// A four-character media type code, first character in the highest byte.
constexpr std::uint32_t fourCharCode(const char (&code)[5])
{
    return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
           std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
}

// The media types a sample's format can name.
namespace MediaType {
constexpr std::uint32_t video = fourCharCode("vide");
constexpr std::uint32_t muxed = fourCharCode("muxx");
constexpr std::uint32_t audio = fourCharCode("soun");
constexpr std::uint32_t subtitle = fourCharCode("sbtl");
constexpr std::uint32_t timeCode = fourCharCode("tmcd");
} // namespace MediaType

struct MediaFormatDescription {
    std::uint32_t mediaType = 0;
};

// One media sample as a decoding or capture pipeline hands it over; only its format is read here.
struct MediaSampleBuffer {
    std::optional<MediaFormatDescription> formatDescription;
};

} // namespace orvo
