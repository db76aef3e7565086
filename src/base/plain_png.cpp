#include "base/plain_png.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace bx {

std::span<const std::uint8_t> PngBytesInMemory::next(std::size_t most) {
    const std::size_t n = std::min(most, bytes_.size() - at_);
    const auto piece = bytes_.subspan(at_, n);
    at_ += n;
    return piece;
}

std::span<const std::uint8_t> PngBytesFromFile::next(std::size_t most) {
    if (buffer_.empty()) buffer_.resize(128u << 10);
    const std::size_t n = std::fread(buffer_.data(), 1, std::min(most, buffer_.size()), file_);
    return {buffer_.data(), n};
}

namespace {

// Ancillary chunks larger than this are left to the full decoder and its own limits.
constexpr std::uint32_t max_ancillary_bytes = 1u << 20;
// Compressed bytes handed to the inflater at a time from memory (its counts are 32-bit).
constexpr std::size_t max_piece = 1u << 30;

std::uint32_t big_endian(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool read_exact(PngBytes& bytes, std::uint8_t* to, std::size_t n) {
    while (n) {
        const auto piece = bytes.next(n);
        if (piece.empty()) return false;
        std::memcpy(to, piece.data(), piece.size());
        to += piece.size();
        n -= piece.size();
    }
    return true;
}

struct Chunk {
    std::uint32_t length = 0;
    std::uint8_t type[4] = {};

    bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
    bool critical() const { return !(type[0] & 0x20); }
    // Letters only, the reserved bit clear: anything else is for the full decoder to judge.
    bool well_named() const {
        for (std::uint8_t c : type)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
        return !(type[2] & 0x20);
    }
};

bool read_chunk_header(PngBytes& bytes, Chunk& chunk) {
    std::uint8_t head[8];
    if (!read_exact(bytes, head, 8)) return false;
    chunk.length = big_endian(head);
    std::memcpy(chunk.type, head + 4, 4);
    return chunk.length <= 0x7fffffffu && chunk.well_named();
}

std::uint32_t crc_of(std::uint32_t crc, const std::uint8_t* data, std::size_t n) {
    return crc32_gzip_refl(crc, data, n);
}

bool read_crc(PngBytes& bytes, std::uint32_t crc) {
    std::uint8_t stored[4];
    return read_exact(bytes, stored, 4) && big_endian(stored) == crc;
}

// Reads the rest of a chunk whose data is not needed, checking its CRC.
bool skip_chunk(PngBytes& bytes, const Chunk& chunk) {
    std::uint32_t crc = crc_of(0, chunk.type, 4);
    for (std::size_t left = chunk.length; left;) {
        const auto piece = bytes.next(left);
        if (piece.empty()) return false;
        crc = crc_of(crc, piece.data(), piece.size());
        left -= piece.size();
    }
    return read_crc(bytes, crc);
}

std::uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

#ifdef __SSE2__
// Paeth over 4-byte pixels, one pixel a step in 16-bit lanes (as libpng does it).
void paeth_rgba(std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    const auto load = [&](const std::uint8_t* p) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
    };
    const auto abs16 = [&](__m128i x) {
        const __m128i negative = _mm_cmplt_epi16(x, zero);
        return _mm_add_epi16(_mm_xor_si128(x, negative), _mm_srli_epi16(negative, 15));
    };
    const auto pick = [](__m128i when, __m128i then, __m128i otherwise) {
        return _mm_or_si128(_mm_and_si128(when, then), _mm_andnot_si128(when, otherwise));
    };
    __m128i a = zero, c = zero;
    for (std::size_t i = 0; i < bytes; i += 4) {
        const __m128i b = load(prior + i);
        __m128i d = load(row + i);
        const __m128i pa0 = _mm_sub_epi16(b, c), pb0 = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(pa0), pb = abs16(pb0), pc = abs16(_mm_add_epi16(pa0, pb0));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest = pick(_mm_cmpeq_epi16(smallest, pa), a, pick(_mm_cmpeq_epi16(smallest, pb), b, c));
        d = _mm_add_epi8(d, nearest);
        const std::int32_t out = _mm_cvtsi128_si32(_mm_packus_epi16(d, d));
        std::memcpy(row + i, &out, 4);
        a = d;
        c = b;
    }
}
#endif

// Undoes one row's filter in place; `prior` is the row above, already undone (zeros for the first).
bool unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t bytes, std::size_t bpp) {
    switch (filter) {
        case 0: return true;
        case 1:
            for (std::size_t i = bpp; i < bytes; ++i) row[i] = std::uint8_t(row[i] + row[i - bpp]);
            return true;
        case 2:
            for (std::size_t i = 0; i < bytes; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < bpp; ++i) row[i] = std::uint8_t(row[i] + prior[i] / 2);
            for (std::size_t i = bpp; i < bytes; ++i) row[i] = std::uint8_t(row[i] + (row[i - bpp] + prior[i]) / 2);
            return true;
        case 4:
#ifdef __SSE2__
            if (bpp == 4) {
                paeth_rgba(row, prior, bytes);
                return true;
            }
#endif
            for (std::size_t i = 0; i < bpp; ++i) row[i] = std::uint8_t(row[i] + prior[i]);
            for (std::size_t i = bpp; i < bytes; ++i)
                row[i] = std::uint8_t(row[i] + paeth(row[i - bpp], prior[i], prior[i - bpp]));
            return true;
        default: return false;
    }
}

// One unfiltered row of `width` pixels (3 or 4 bytes each) into RGBA.
void to_rgba(const std::uint8_t* row, std::uint8_t* out, std::size_t width, std::size_t bpp, bool opaque) {
    if (bpp == 4) {
        std::memcpy(out, row, width * 4);
        if (opaque)
            for (std::size_t i = 3; i < width * 4; i += 4) out[i] = 255;
        return;
    }
    for (std::size_t x = 0; x < width; ++x, row += 3, out += 4) {
        out[0] = row[0];
        out[1] = row[1];
        out[2] = row[2];
        out[3] = 255;
    }
}

// The IDAT chunks' data as one stream for the inflater, each chunk's CRC checked as its end is passed.
class IdatStream {
public:
    IdatStream(PngBytes& bytes, const Chunk& first)
        : bytes_(bytes), left_(first.length), crc_(crc_of(0, first.type, 4)) {}

    // Hands the inflater the next piece; false at the stream's last chunk's end (`after` then holds the
    // header of the chunk that follows) or when the file does not add up.
    bool feed(inflate_state& z) {
        while (!over_) {
            if (left_) {
                const auto piece = bytes_.next(std::min<std::size_t>(left_, max_piece));
                if (piece.empty()) return fault();
                crc_ = crc_of(crc_, piece.data(), piece.size());
                left_ -= std::uint32_t(piece.size());
                z.next_in = const_cast<std::uint8_t*>(piece.data());
                z.avail_in = std::uint32_t(piece.size());
                return true;
            }
            if (!read_crc(bytes_, crc_) || !read_chunk_header(bytes_, after_)) return fault();
            if (after_.is("IDAT")) {
                left_ = after_.length;
                crc_ = crc_of(0, after_.type, 4);
            } else {
                over_ = true;
            }
        }
        return false;
    }

    bool over() const { return over_ && !faulty_; }
    const Chunk& after() const { return after_; }

private:
    bool fault() {
        faulty_ = over_ = true;
        return false;
    }

    PngBytes& bytes_;
    std::uint32_t left_;
    std::uint32_t crc_;
    Chunk after_;
    bool over_ = false, faulty_ = false;
};

// Inflates until `z`'s output is full, or with `to_end` until the stream's end and checksum are read;
// false when the data runs out or does not add up first.
bool inflate_more(inflate_state& z, IdatStream& idat, bool to_end) {
    for (;;) {
        if (z.block_state == ISAL_BLOCK_FINISH) return to_end || z.avail_out == 0;
        if (z.avail_out == 0 && !to_end) return true;
        if (z.avail_in == 0 && !idat.feed(z)) return false;
        const std::uint32_t in = z.avail_in, out = z.avail_out;
        if (isal_inflate(&z) != ISAL_DECOMP_OK) return false;
        if (z.avail_in == in && z.avail_out == out && z.block_state != ISAL_BLOCK_FINISH) return false;
    }
}

// The header chunk's fields: the size and the bytes a pixel takes, 0 for a kind this does not decode.
struct Header {
    std::uint32_t width = 0, height = 0;
    std::size_t bpp = 0;
};

Header read_header(PngBytes& bytes) {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint8_t head[8 + 8 + 13 + 4];
    if (!read_exact(bytes, head, sizeof head) || std::memcmp(head, signature, 8) != 0) return {};
    const std::uint8_t* data = head + 16;
    if (big_endian(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0 ||
        big_endian(data + 13) != crc_of(0, head + 12, 4 + 13))
        return {};
    // 8 bits a sample, RGB or RGBA, deflate, the adaptive filters, no interlacing.
    if (data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[10] || data[11] || data[12]) return {};
    Header h{big_endian(data), big_endian(data + 4), data[9] == 6 ? 4u : 3u};
    if (h.width == 0 || h.height == 0 || h.width > 0x7fffffffu || h.height > 0x7fffffffu ||
        std::size_t(h.width) * h.bpp >= max_piece)
        return {};
    return h;
}

}  // namespace

PlainPng decode_plain_png(PngBytes& bytes, const PlainPngTarget& target) {
    const Header h = read_header(bytes);
    if (!h.bpp) return PlainPng::other;
    // Ancillary chunks up to the pixels are passed over (their CRCs checked); a palette, a tRNS or any
    // other critical chunk is the full decoder's.
    Chunk chunk;
    for (;;) {
        if (!read_chunk_header(bytes, chunk)) return PlainPng::other;
        if (chunk.is("IDAT")) break;
        if (chunk.critical() || chunk.is("tRNS") || chunk.length > max_ancillary_bytes || !skip_chunk(bytes, chunk))
            return PlainPng::other;
    }
    std::uint8_t* const pixels = target.begin(h.width, h.height);
    if (!pixels) return PlainPng::refused;

    const std::size_t stride = std::size_t(h.width) * h.bpp + 1, out_stride = std::size_t(h.width) * 4;
    // Rows are inflated a band at a time and undone at once, while they are still in the cache.
    const std::size_t band_rows = std::max<std::size_t>(1, (256u << 10) / stride);
    std::vector<std::uint8_t> band(band_rows * stride), prior(stride, 0);
    auto z = std::make_unique<inflate_state>();
    isal_inflate_init(z.get());
    z->crc_flag = ISAL_ZLIB;
    IdatStream idat(bytes, chunk);
    std::uint32_t told = 0;
    for (std::uint32_t y = 0; y < h.height;) {
        const std::size_t rows = std::min<std::size_t>(band_rows, h.height - y);
        z->next_out = band.data();
        z->avail_out = std::uint32_t(rows * stride);
        if (!inflate_more(*z, idat, false) || z->avail_out != 0) return PlainPng::damaged;
        for (std::size_t r = 0; r < rows; ++r, ++y) {
            std::uint8_t* row = band.data() + r * stride;
            const std::uint8_t* above = r ? row - stride + 1 : prior.data() + 1;
            if (!unfilter(row[0], row + 1, above, stride - 1, h.bpp)) return PlainPng::damaged;
            to_rgba(row + 1, pixels + std::size_t(y) * out_stride, h.width, h.bpp, target.opaque);
            if (target.rows && y + 1 - told >= target.report_every) target.rows(told = y + 1);
        }
        std::memcpy(prior.data(), band.data() + (rows - 1) * stride, stride);
    }
    // The stream's end and checksum (perhaps in a chunk still to come), then nothing more in its chunks.
    if (!inflate_more(*z, idat, true) || z->avail_in != 0) return PlainPng::damaged;
    while (idat.feed(*z))
        if (z->avail_in) return PlainPng::damaged;
    if (!idat.over()) return PlainPng::damaged;
    // Read on to the end, so that a file cut after its pixels is found damaged.
    for (chunk = idat.after();;) {
        if (chunk.is("IEND"))
            return chunk.length == 0 && read_crc(bytes, crc_of(0, chunk.type, 4)) ? PlainPng::decoded
                                                                                  : PlainPng::damaged;
        if (chunk.critical() || chunk.is("tRNS") || chunk.length > max_ancillary_bytes || !skip_chunk(bytes, chunk) ||
            !read_chunk_header(bytes, chunk))
            return PlainPng::damaged;
    }
}

}  // namespace bx
