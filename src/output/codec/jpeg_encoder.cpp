// JPEG writer over libjpeg-turbo: baseline, 4:4:4, standard tables, flattened onto white row by row.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <string>
#include <vector>

#include "output/encoders.h"

namespace bx {
namespace {

// T.81 Annex K, tables K.1 and K.2, natural (row-major) order.
constexpr std::uint16_t luminance_table[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr std::uint16_t chrominance_table[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                                 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                                 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Quality 0..9 acts as 10, anything above 100 as 100.
int clamp_quality(std::uint8_t quality) { return quality < 10 ? 10 : quality > 100 ? 100 : quality; }

// `base` must stay the first member: libjpeg keeps only a pointer to it, and on_error casts that
// pointer back to the whole ErrorManager to reach jump and message.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's default ends the process; this returns to the encoder with the library's text.
[[noreturn]] void on_error(j_common_ptr info) {
    auto* err = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, err->message);
    // Returns into encode_jpeg's setjmp with 1, taking its cleanup branch; message is already
    // filled.
    std::longjmp(err->jump, 1);
}
// Warnings and trace messages are dropped rather than printed.
void on_message(j_common_ptr) {}

Error format_error(const std::string& detail) { return fail("Format error encoding Jpeg:\n" + detail); }

}  // namespace

std::vector<std::uint16_t> jpeg_quant_table(int table, std::uint8_t quality) {
    const int q = clamp_quality(quality);
    // Below 50 the percentage is 5000/q, otherwise 200-2q; e.g. q 75 gives 50 (half the base
    // tables), q 10 gives 500, q 100 gives 0.
    const long scale = q < 50 ? 5000 / q : 200 - 2 * q;
    const std::uint16_t* base = table == 0 ? luminance_table : chrominance_table;
    std::vector<std::uint16_t> out(64);
    for (int i = 0; i < 64; ++i) {
        // Rounds to nearest and clamps to 1..255, keeping baseline's 8-bit limit; e.g. 16 at scale
        // 50 gives (800+50)/100 = 8, and scale 0 gives all 1s.
        long v = (base[i] * scale + 50) / 100;
        out[i] = static_cast<std::uint16_t>(v < 1 ? 1 : v > 255 ? 255 : v);
    }
    return out;
}

Result<EncodedBytes> encode_jpeg(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba,
                                 std::uint8_t quality) {
    // 65535 is the largest dimension a JPEG frame header can hold.
    if (width < 1 || width > 65535 || height < 1 || height > 65535)
        return format_error("Invalid image size (" + std::to_string(width) + " x " + std::to_string(height) +
                            ") to encode as JPEG: width and height must be >= 1 and <= 65535");
    if (!rgba) return format_error("Invalid image buffer");

    jpeg_compress_struct info{};
    ErrorManager err{};
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = on_error;
    err.base.output_message = on_message;

    // Everything the jump may cross is plain data owned outside the guarded block.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<JSAMPLE> row(std::size_t(width) * 3);
    // jpeg_add_quant_table takes unsigned int entries, so the tables are copied into this type.
    unsigned int tables[2][64];
    for (int t = 0; t < 2; ++t) {
        auto table = jpeg_quant_table(t, quality);
        for (int i = 0; i < 64; ++i) tables[t][i] = table[i];
    }
    // On a later libjpeg error control arrives here with a nonzero value; the compressor is
    // destroyed and the output buffer the library allocated is freed.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return format_error(err.message);
    }
    jpeg_create_compress(&info);
    // With buffer null, jpeg_mem_dest allocates and grows it with malloc and stores the final
    // length in size when compression finishes.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    // Must follow the colour space and size settings, since it reads in_color_space; the default
    // tables it installs are replaced below.
    jpeg_set_defaults(&info);  // YCbCr ids 1/2/3, JFIF 1:1 density, standard Huffman tables
    jpeg_set_colorspace(&info, JCS_YCbCr);
    // Every component samples 1x1, so chroma keeps full resolution.
    for (int c = 0; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    // Our own tables, so the values never depend on the library's scaling.
    jpeg_add_quant_table(&info, 0, tables[0], 100, TRUE);
    // Scale factor 100 keeps the entries as computed; forcing baseline clamps to 1..255, which
    // jpeg_quant_table already guarantees.
    jpeg_add_quant_table(&info, 1, tables[1], 100, TRUE);
    // Luminance uses table 0; both chroma components share table 1.
    info.comp_info[0].quant_tbl_no = 0;
    info.comp_info[1].quant_tbl_no = 1;
    info.comp_info[2].quant_tbl_no = 1;
    // Standard Huffman tables and no restart markers keep the output fixed for a given input and
    // quality.
    info.optimize_coding = FALSE;
    info.restart_interval = 0;
    info.restart_in_rows = 0;
    info.write_JFIF_header = TRUE;
    // Unit 0 with 1:1 gives only the pixel aspect ratio, no DPI.
    info.density_unit = 0;
    info.X_density = 1;
    info.Y_density = 1;
    info.write_Adobe_marker = FALSE;

    // TRUE writes all tables into the file so it stands alone.
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = std::size_t(width) * 4;
    // next_scanline grows by one for each row accepted; one row at a time means only a single RGB
    // row buffer is needed.
    while (info.next_scanline < info.image_height) {
        const std::uint8_t* src = rgba + std::size_t(info.next_scanline) * stride;
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t a = src[x * 4 + 3];
            // Alpha is read only here; the JPEG keeps three channels.
            row[x * 3 + 0] = flatten_channel(src[x * 4 + 0], a);
            row[x * 3 + 1] = flatten_channel(src[x * 4 + 1], a);
            row[x * 3 + 2] = flatten_channel(src[x * 4 + 2], a);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Flushes the last data into buffer and sets size; the bytes are then copied out and the
    // library's buffer freed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    EncodedBytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

}  // namespace bx
