// PNG writer: rows are filtered adaptively and compressed in independent horizontal strips on all cores.
// Each strip is its own raw deflate run ending byte-aligned (sync flush), so the runs concatenate into one
// valid zlib stream; the header and the Adler-32 over all filtered bytes frame it.
#include <isa-l/igzip_lib.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "output/encoders.h"

namespace bx {
namespace {

// Bytes per pixel of 8-bit RGBA; also the distance back to each byte's left neighbour `a` in every
// filter.
constexpr unsigned bpp = 4;
// Strips smaller than this compress worse than they gain in parallel.
constexpr std::size_t min_strip_bytes = 512 * 1024;
// Rows filtered ahead of the compressor at a time: stays in the cache.
constexpr std::size_t batch_bytes = 128 * 1024;

Error png_error(const char* what) { return fail(std::string("Format error encoding Png:\n") + what); }

// All five filters of one row at once; `prev` is a row of zeros for the first row, which makes Up equal
// None, and Paeth equal Sub, as the format defines. The filter with the smallest sum of absolute signed
// differences wins, as the usual heuristic does. `scratch` holds four rows.

#if defined(__SSE2__)
inline __m128i magnitude(__m128i d) { return _mm_min_epu8(d, _mm_sub_epi8(_mm_setzero_si128(), d)); }
// Absolute value of signed 16-bit lanes; inputs here stay within -510..510, so negation never
// overflows.
inline __m128i abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// Paeth predictor of 8 pixels' bytes in 16-bit lanes.
inline __m128i paeth8(__m128i a, __m128i b, __m128i c) {
    // With p = a + b - c, |p - a| = |b - c|, |p - b| = |a - c| and |p - c| = |(b - c) + (a - c)|,
    // so p itself is never formed.
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
    // a wins only when pa <= pb and pa <= pc; this mask marks the lanes where it loses, then b
    // wins if pb <= pc, else c, the same tie order as the scalar paeth.
    const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    const __m128i use_c = _mm_cmpgt_epi16(pb, pc);
    const __m128i b_or_c = _mm_or_si128(_mm_and_si128(use_c, c), _mm_andnot_si128(use_c, b));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}
#endif

// Size of a byte read as signed: 0..127 as itself, 128..255 as 256 - d, so 255 (that is -1) counts
// 1.
inline unsigned mag(std::uint8_t d) { return d < 128 ? d : 256u - d; }

inline std::uint8_t paeth(int a, int b, int c) {
    int p = a + b - c;
    int pa = p > a ? p - a : a - p;
    int pb = p > b ? p - b : b - p;
    int pc = p > c ? p - c : c - p;
    // Ties go to a, then to b.
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::uint8_t* out,
                std::uint8_t* scratch) {
    // The four filtered versions sit side by side in scratch; None needs no copy because it is cur
    // itself.
    std::uint8_t* sub = scratch;
    std::uint8_t* up = scratch + n;
    std::uint8_t* avg = scratch + 2 * n;
    std::uint8_t* pae = scratch + 3 * n;
    std::uint64_t sums[5] = {};
    auto scalar = [&](std::size_t i) {
        // Bytes left of the row start, in this row and the one above, read as zero.
        const int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
        sub[i] = static_cast<std::uint8_t>(cur[i] - a);
        up[i] = static_cast<std::uint8_t>(cur[i] - b);
        // The average is taken in int, so 255 + 255 does not wrap before the halving floors it.
        avg[i] = static_cast<std::uint8_t>(cur[i] - ((a + b) >> 1));
        pae[i] = static_cast<std::uint8_t>(cur[i] - paeth(a, b, c));
        sums[0] += mag(cur[i]);
        sums[1] += mag(sub[i]);
        sums[2] += mag(up[i]);
        sums[3] += mag(avg[i]);
        sums[4] += mag(pae[i]);
    };
    std::size_t i = 0;
    // The first bpp bytes have no left neighbour, so they take the scalar path; the vector loop
    // may then load from i - bpp.
    for (; i < bpp && i < n; ++i) scalar(i);
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    __m128i acc[5] = {zero, zero, zero, zero, zero};
    // 16 bytes per step; a tail shorter than 16 finishes in the scalar loop below.
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i - bpp));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i - bpp));
        const __m128i fs = _mm_sub_epi8(x, a);
        const __m128i fu = _mm_sub_epi8(x, b);
        // _mm_avg_epu8 rounds up; subtracting the low bit of a xor b gives the floor, e.g. a 3, b
        // 4: avg 4, minus 1 gives 3.
        const __m128i mean = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        const __m128i fa = _mm_sub_epi8(x, mean);
        // Widened to 16-bit lanes so the Paeth distances cannot wrap; the chosen predictors are
        // bytes, so packus narrows them back unclamped.
        const __m128i lo = paeth8(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        const __m128i hi = paeth8(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        const __m128i fp = _mm_sub_epi8(x, _mm_packus_epi16(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sub + i), fs);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(up + i), fu);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(avg + i), fa);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pae + i), fp);
        // magnitude is min(d, -d) as unsigned bytes, equal to mag(); the SAD against zero sums
        // eight bytes into each 64-bit half.
        acc[0] = _mm_add_epi64(acc[0], _mm_sad_epu8(magnitude(x), zero));
        acc[1] = _mm_add_epi64(acc[1], _mm_sad_epu8(magnitude(fs), zero));
        acc[2] = _mm_add_epi64(acc[2], _mm_sad_epu8(magnitude(fu), zero));
        acc[3] = _mm_add_epi64(acc[3], _mm_sad_epu8(magnitude(fa), zero));
        acc[4] = _mm_add_epi64(acc[4], _mm_sad_epu8(magnitude(fp), zero));
    }
    for (int k = 0; k < 5; ++k) {
        alignas(16) std::uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc[k]);
        sums[k] += lanes[0] + lanes[1];
    }
#endif
    for (; i < n; ++i) scalar(i);

    // Ties keep the lower filter number, so an all-zero row chooses None.
    int best = 0;
    for (int k = 1; k < 5; ++k)
        if (sums[k] < sums[best]) best = k;
    out[0] = static_cast<std::uint8_t>(best);
    // Filter k (Sub 1 to Paeth 4) lives at scratch + (k-1)·n; the output line is the type byte
    // followed by n filtered bytes.
    const std::uint8_t* chosen = best == 0 ? cur : scratch + std::size_t(best - 1) * n;
    std::memcpy(out + 1, chosen, n);
}

// One horizontal band of rows, encoded by a single thread; encode_strip writes every field except
// first_row and rows.
struct Strip {
    std::uint32_t first_row = 0, rows = 0;
    // The first 8 bytes are reserved and filled with length and type once compression ends.
    std::vector<std::uint8_t> chunk;  // complete IDAT chunk except the CRC (length, type, data)
    std::uint32_t crc = 0;            // over type and data so far
    std::uint32_t adler = 1;          // over this strip's filtered bytes
    std::size_t filtered_bytes = 0;
    bool failed = false;
};

// Big-endian, as PNG stores every integer.
void put_u32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Filters and compresses one strip into an IDAT chunk; the first strip carries the zlib header.
void encode_strip(Strip& s, std::uint32_t width, const std::uint8_t* rgba, std::size_t stride, bool first, bool last) {
    const std::size_t row_bytes = std::size_t(width) * bpp;
    const std::size_t line = row_bytes + 1;
    const std::size_t batch_rows = std::max<std::size_t>(1, batch_bytes / line);
    try {
        std::vector<std::uint8_t> filtered(std::min<std::size_t>(batch_rows, s.rows) * line);
        std::vector<std::uint8_t> scratch(4 * row_bytes);
        const std::vector<std::uint8_t> zero_row(row_bytes, 0);
        std::vector<std::uint8_t> level_buf(ISAL_DEF_LVL1_DEFAULT);
        // Worst case: stored blocks (5 bytes per 64 KiB) plus flush and header bytes.
        const std::size_t in_total = std::size_t(s.rows) * line;
        // The stored-block worst case; the buffer starts at the smaller of that and half the input
        // plus slack, and grows in the loop when room runs short.
        std::size_t capacity = 8 + 2 + in_total + in_total / 16000 * 5 + 64;
        s.chunk.resize(std::min<std::size_t>(capacity, 8 + 2 + in_total / 2 + 4096));
        std::size_t used = 8;
        // Only the first strip opens the zlib stream; later strips' raw deflate continues it.
        if (first) {
            s.chunk[used++] = 0x78;  // deflate, 32 KiB window
            s.chunk[used++] = 0x01;  // fastest, check bits
        }

        isal_zstream z;
        isal_deflate_init(&z);
        // Level 1 needs a level buffer of ISAL_DEF_LVL1_DEFAULT bytes; IGZIP_DEFLATE emits raw
        // deflate without header or trailer, since the zlib framing is written here.
        z.level = 1;
        z.level_buf = level_buf.data();
        z.level_buf_size = static_cast<std::uint32_t>(level_buf.size());
        z.gzip_flag = IGZIP_DEFLATE;

        std::uint32_t adler = 1;
        for (std::uint32_t r = 0; r < s.rows;) {
            std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(batch_rows, s.rows - r));
            for (std::uint32_t k = 0; k < n; ++k) {
                std::size_t y = std::size_t(s.first_row) + r + k;
                const std::uint8_t* cur = rgba + y * stride;
                // Only image row 0 uses the zero row; a later strip's first row filters against
                // the real row above.
                const std::uint8_t* prev = y ? cur - stride : zero_row.data();
                filter_row(cur, prev, row_bytes, filtered.data() + k * line, scratch.data());
            }
            r += n;
            const std::size_t len = std::size_t(n) * line;
            // Covers the filtered bytes, type bytes included; encode_png merges the strips' values
            // with adler32_combine.
            adler = isal_adler32(adler, filtered.data(), len);
            const bool end = r == s.rows;
            z.next_in = filtered.data();
            z.avail_in = static_cast<std::uint32_t>(len);
            // No flush inside a strip; at its end SYNC_FLUSH byte-aligns the output, and only the
            // last strip writes the final block.
            z.flush = end ? SYNC_FLUSH : NO_FLUSH;
            z.end_of_stream = end && last ? 1 : 0;
            for (;;) {
                // Keeps at least 4 KiB of room, growing by half plus 64 KiB; avail_out is 32-bit,
                // so one call gets at most 1 GiB.
                if (s.chunk.size() - used < 4096) s.chunk.resize(s.chunk.size() + s.chunk.size() / 2 + 65536);
                const std::size_t room = std::min<std::size_t>(s.chunk.size() - used, 1u << 30);
                z.next_out = s.chunk.data() + used;
                z.avail_out = static_cast<std::uint32_t>(room);
                if (isal_deflate(&z) != COMP_OK) {
                    s.failed = true;
                    return;
                }
                used += room - z.avail_out;
                // Input left means the output filled up: loop to grow and go on.
                if (z.avail_in != 0) continue;
                if (!end) break;
                // Once input is used up, the last strip waits for the stream's end, the others
                // until the flush is fully written and a new block would start.
                if (last ? z.internal_state.state == ZSTATE_END : z.internal_state.state == ZSTATE_NEW_HDR) break;
            }
        }
        s.chunk.resize(used);
        s.adler = adler;
        s.filtered_bytes = std::size_t(s.rows) * line;
        // The last strip's data also counts the 4-byte Adler-32 that encode_png appends; a chunk
        // length above 2^31-1 is refused.
        const std::size_t data_len = used - 8 + (last ? 4 : 0);
        if (data_len > 0x7FFFFFFFu) {
            s.failed = true;
            return;
        }
        put_u32(s.chunk.data(), static_cast<std::uint32_t>(data_len));
        std::memcpy(s.chunk.data() + 4, "IDAT", 4);
        // Starts at offset 4 to cover type and data but not length; encode_png extends the last
        // strip's CRC over the trailer.
        s.crc = static_cast<std::uint32_t>(crc32_z(0, s.chunk.data() + 4, used - 4));
    } catch (const std::bad_alloc&) {
        s.failed = true;
    }
}

void append_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::uint32_t len) {
    std::uint8_t head[8];
    put_u32(head, len);
    std::memcpy(head + 4, type, 4);
    out.insert(out.end(), head, head + 8);
    if (len) out.insert(out.end(), data, data + len);
    // The CRC covers the type and the data, never the length.
    std::uint32_t crc = static_cast<std::uint32_t>(crc32_z(0, head + 4, 4));
    // zlib answers a null buffer with the initial value, not the running CRC.
    if (len) crc = static_cast<std::uint32_t>(crc32_z(crc, data, len));
    std::uint8_t tail[4];
    put_u32(tail, crc);
    out.insert(out.end(), tail, tail + 4);
}

}  // namespace

// Returns false instead of wrapping when width·height·4 exceeds size_t; bytes may be null to test
// only.
bool rgba_byte_size(std::uint32_t width, std::uint32_t height, std::size_t* bytes) {
    std::size_t n = 0;
    if (__builtin_mul_overflow(std::size_t(width), std::size_t(height), &n) ||
        __builtin_mul_overflow(n, std::size_t(4), &n))
        return false;
    if (bytes) *bytes = n;
    return true;
}

Result<EncodedBytes> encode_png(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba,
                                const PngOptions& options) {
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
        return png_error("Invalid image size to encode as PNG");
    std::size_t total = 0;
    if (!rgba_byte_size(width, height, &total) || !rgba) return png_error("Invalid image buffer");
    const std::size_t line = std::size_t(width) * bpp + 1;
    // Keeps a filtered line under 1 GiB, so even a one-row batch fits the 32-bit avail_in.
    if (line > (std::size_t(1) << 31) / 2) return png_error("Image row too long");
    // Stride 0 means tightly packed rows; a larger stride skips padding after each row.
    const std::size_t stride = options.stride ? options.stride : line - 1;
    // The division check keeps y·stride within size_t for every row.
    if (stride < line - 1 || stride > std::numeric_limits<std::size_t>::max() / height)
        return png_error("Invalid image buffer");

    // hardware_concurrency may report 0, hence the floor of one thread.
    unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
    const std::size_t raw = line * height;
    // Two strips per thread balance uneven content; each strip stays large enough to compress well.
    std::size_t strips = std::clamp<std::size_t>(raw / min_strip_bytes, 1, std::size_t(threads) * 2);
    strips = std::min<std::size_t>(strips, height);
    // Rows per strip round up, then strips are recounted so none is empty; e.g. height 10 over 6
    // strips gives 2 rows each and only 5 strips.
    const std::uint32_t rows_per = static_cast<std::uint32_t>((height + strips - 1) / strips);
    strips = (height + rows_per - 1) / rows_per;

    std::vector<Strip> parts(strips);
    for (std::size_t i = 0; i < strips; ++i) {
        parts[i].first_row = static_cast<std::uint32_t>(i * rows_per);
        parts[i].rows = std::min<std::uint32_t>(rows_per, height - parts[i].first_row);
    }
    // Threads take strip numbers from this counter, so each strip is written by exactly one thread
    // and needs no lock.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < strips;)
            encode_strip(parts[i], width, rgba, stride, i == 0, i + 1 == strips);
    };
    std::vector<std::thread> pool;
    try {
        // The calling thread also works, so at most threads-1 helpers start, and none for a single
        // strip.
        for (unsigned t = 1; t < std::min<std::size_t>(threads, strips); ++t) pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer helpers than asked; the calling thread still does the rest.
    }
    // All joins finish before parts is read below.
    work();
    for (auto& t : pool) t.join();

    std::uint32_t adler = 1;
    // Signature 8, IHDR 25 and IEND 12 bytes; each strip adds its chunk and a 4-byte CRC, and the
    // reserve adds the 4-byte trailer.
    std::size_t size = 8 + 25 + 12;
    for (const auto& p : parts) {
        if (p.failed) return png_error("Out of memory");
        // Folding strips in row order yields the Adler-32 of the whole filtered image; each merge
        // needs the strip's byte count.
        adler = static_cast<std::uint32_t>(adler32_combine(adler, p.adler, static_cast<z_off_t>(p.filtered_bytes)));
        size += p.chunk.size() + 4;
    }
    try {
        EncodedBytes out;
        out.reserve(size + 4);
        static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out.insert(out.end(), signature, signature + 8);
        std::uint8_t ihdr[13];
        put_u32(ihdr, width);
        put_u32(ihdr + 4, height);
        ihdr[8] = 8;   // bit depth
        ihdr[9] = 6;   // RGBA
        ihdr[10] = 0;  // deflate
        ihdr[11] = 0;  // adaptive filtering
        ihdr[12] = 0;  // no interlace
        append_chunk(out, "IHDR", ihdr, 13);
        for (std::size_t i = 0; i < strips; ++i) {
            auto& p = parts[i];
            std::uint32_t crc = p.crc;
            out.insert(out.end(), p.chunk.begin(), p.chunk.end());
            if (i + 1 == strips) {
                std::uint8_t trailer[4];
                put_u32(trailer, adler);
                out.insert(out.end(), trailer, trailer + 4);
                crc = static_cast<std::uint32_t>(crc32_z(crc, trailer, 4));
            }
            std::uint8_t c[4];
            put_u32(c, crc);
            out.insert(out.end(), c, c + 4);
            // Each strip's buffer is released as soon as it is copied.
            std::vector<std::uint8_t>().swap(p.chunk);
        }
        append_chunk(out, "IEND", nullptr, 0);
        return out;
    } catch (const std::bad_alloc&) {
        return png_error("Out of memory");
    }
}

}  // namespace bx
