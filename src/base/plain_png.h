// The PNG files screenshots are made of (8-bit RGB or RGBA, not interlaced, no palette and no tRNS)
// decoded fast: ISA-L's inflate (about three times zlib's) and SSE2 Paeth rows, straight into RGBA rows
// the caller provides, the compressed bytes read a piece at a time (no whole copy of the file). Anything
// else, or anything that does not add up, is answered as such and left to a full decoder (spng), which
// handles every kind and says what is wrong with a damaged file. Its own library at the bottom, so that
// both the codecs and the Wayland backend decode with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

namespace bx {

// Where a PNG's bytes come from, a piece at a time.
class PngBytes {
public:
    virtual ~PngBytes() = default;
    // Up to `most` (more than 0) of the next bytes, valid until the next call; empty at the end or on an
    // error.
    virtual std::span<const std::uint8_t> next(std::size_t most) = 0;
};

// A PNG already in memory: pieces of it, nothing copied.
class PngBytesInMemory final : public PngBytes {
public:
    explicit PngBytesInMemory(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::span<const std::uint8_t> next(std::size_t most) override;

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// A PNG read from an open file through a buffer of its own (128 KiB, taken at the first read).
class PngBytesFromFile final : public PngBytes {
public:
    explicit PngBytesFromFile(std::FILE* file) : file_(file) {}
    std::span<const std::uint8_t> next(std::size_t most) override;

private:
    std::FILE* file_;
    std::vector<std::uint8_t> buffer_;
};

// Where the decoded rows go.
struct PlainPngTarget {
    // Told the size once the chunks before the pixels have been read: the first of `height` rows of
    // `width` × 4 bytes, top-down without gaps, to fill; null to stop there.
    std::function<std::uint8_t*(std::uint32_t width, std::uint32_t height)> begin;
    // When set, told how many of the first rows are final, each time `report_every` more are.
    std::function<void(std::uint32_t rows)> rows;
    std::uint32_t report_every = 16;
    // Alpha made 255 (screen pixels are opaque whatever the file says).
    bool opaque = false;
};

enum class PlainPng {
    decoded,  // every row is in, the stream and every chunk to the end checked
    other,    // not a file this decodes (or a doubt before `begin`): nothing begun
    refused,  // `begin` gave no rows
    damaged,  // begun, but the rest did not add up: rows may be partly written
};

PlainPng decode_plain_png(PngBytes& bytes, const PlainPngTarget& target);

}  // namespace bx
