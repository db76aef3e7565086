// Writes the small decoder fixtures of tests/editor/fixtures with the formats' own encoders. Run by hand
// when a fixture has to change: make_editor_fixtures <folder>. The pixels follow fixture_pixel().
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <spng.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <string>
#include <vector>

#include "editor/fixture_pixels.h"

namespace {

using bx::testing::fixture_pixel;
using Bytes = std::vector<unsigned char>;

// Opens the file in binary mode, replacing any file already at the path, and writes exactly size
// bytes from data.
void write_file(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data, 1, size, f);
    std::fclose(f);
}

// Builds row-major pixels, four bytes each, from fixture_pixel; for example w=5, h=3 gives 60
// bytes, and pixel (1,0) is {55, 7, 31, 215}, or {55, 7, 31, 255} when alpha is false.
Bytes rgba(int w, int h, bool alpha) {
    Bytes out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto p = fixture_pixel(x, y);
            out.insert(out.end(), {p[0], p[1], p[2], alpha ? p[3] : (unsigned char)255});
        }
    return out;
}

// raw must already be laid out for color_type and depth, for example two bytes per sample for
// 16-bit grey; plte and trns are set only when they are given.
void png(const std::string& path, int w, int h, int color_type, int depth, const Bytes& raw,
         const spng_plte* plte = nullptr, const spng_trns* trns = nullptr) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = w, ihdr.height = h, ihdr.bit_depth = depth, ihdr.color_type = color_type;
    spng_set_ihdr(ctx, &ihdr);
    if (plte) spng_set_plte(ctx, const_cast<spng_plte*>(plte));
    if (trns) spng_set_trns(ctx, const_cast<spng_trns*>(trns));
    // SPNG_FMT_PNG makes spng take raw unchanged in the PNG's own format, and FINALIZE completes
    // the stream, so the buffer fetched next is a whole file.
    spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t size = 0;
    int err = 0;
    void* out = spng_get_png_buffer(ctx, &size, &err);
    write_file(path, out, size);
    // The buffer handed over by spng_get_png_buffer belongs to the caller, so it is freed here
    // before the context.
    free(out);
    spng_ctx_free(ctx);
}

enum class Scans { baseline, progressive };

// Progressive files are written without colour subsampling: the largest coefficient store for their size.
void jpeg(const std::string& path, int w, int h, bool gray, Scans scans = Scans::baseline) {
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = w, c.image_height = h;
    c.input_components = gray ? 1 : 3;
    c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space and input_components, so both must be set before it;
    // quality 100 with forced baseline tables keeps the blocks close to their input.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    if (scans == Scans::progressive) {
        // The sampling factors are overwritten after the defaults and before
        // jpeg_simple_progression builds its scan script.
        for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
        jpeg_simple_progression(&c);
    }
    jpeg_start_compress(&c, TRUE);
    // The row holds three bytes per pixel even for grey, where only the first w bytes are filled
    // and passed.
    Bytes row(w * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            auto p = fixture_pixel(x / 8, y / 8);  // 8×8 blocks of one colour survive the compression
            if (gray) row[x] = p[0];
            else row[x * 3] = p[0], row[x * 3 + 1] = p[1], row[x * 3 + 2] = p[2];
        }
        JSAMPROW r = row.data();
        // Each scanline is handed to the encoder as soon as it is built, so the single row buffer
        // is reused.
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// 16×16 CMYK with an Adobe marker, values stored inverted as such files carry them: left half red ink
// (M and Y full), right half 50 % black.
void cmyk_jpeg(const std::string& path) {
    jpeg_compress_struct c{};
    jpeg_error_mgr e{};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&c, f);
    c.image_width = 16, c.image_height = 16;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    Bytes row(16 * 4);
    for (int x = 0; x < 16; ++x) {
        const unsigned char ink[4] = {0, static_cast<unsigned char>(x < 8 ? 255 : 0),
                                      static_cast<unsigned char>(x < 8 ? 255 : 0),
                                      static_cast<unsigned char>(x < 8 ? 0 : 128)};
        // Each ink value is stored as 255 minus the ink; for example column 3 holds ink
        // {0,255,255,0} stored as {255,0,0,255}, and column 12 holds {0,0,0,128} stored as
        // {255,255,255,127}.
        for (int k = 0; k < 4; ++k) row[x * 4 + k] = static_cast<unsigned char>(255 - ink[k]);
    }
    // The colour depends only on x, so the same row is written for all 16 rows.
    for (int y = 0; y < 16; ++y) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// Two frames: the first uses palette entries 0..3 with index 3 transparent; the second is all index 1.
void gif(const std::string& path) {
    int err = 0;
    GifFileType* g = EGifOpenFileName(path.c_str(), false, &err);
    GifColorType colors[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // GIF89 is selected because the graphics control extension written for each frame needs it.
    EGifSetGifVersion(g, true);
    // The screen is 6×4 with colour resolution 2, background index 0 and the four-entry global
    // map.
    EGifPutScreenDesc(g, 6, 4, 2, 0, map);
    for (int frame = 0; frame < 2; ++frame) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.DelayTime = 10;
        gcb.TransparentColor = 3;
        GifByteType ext[4];
        // Packs the control block into the extension bytes: a delay of 10 hundredths of a second
        // and transparent index 3, on both frames.
        size_t len = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext);
        // The first frame covers columns 1..4 and rows 1..2 of the 6×4 screen.
        if (frame == 0) EGifPutImageDesc(g, 1, 1, 4, 2, false, nullptr);
        else EGifPutImageDesc(g, 0, 0, 6, 4, false, nullptr);
        int rows = frame == 0 ? 2 : 4, cols = frame == 0 ? 4 : 6;
        for (int y = 0; y < rows; ++y) {
            GifPixelType line[6];
            // In frame 0, row 0 reads 0,1,2,3 and row 1 reads 1,2,3,0, so each row has one
            // transparent pixel; the 6-entry line fits the widest row.
            for (int x = 0; x < cols; ++x) line[x] = frame == 0 ? static_cast<GifPixelType>((x + y) % 4) : 1;
            EGifPutLine(g, line, cols);
        }
    }
    EGifCloseFile(g, &err);
    GifFreeMapObject(map);
}

// Little-endian writers, as BMP headers need: put16 of 0x1234 pushes 0x34 and then 0x12.
void put16(Bytes& b, unsigned v) { b.push_back(v & 255), b.push_back(v >> 8 & 255); }
void put32(Bytes& b, unsigned v) { put16(b, v & 0xffff), put16(b, v >> 16); }

// 24-bit, bottom-up, rows padded to 4 bytes.
void bmp(const std::string& path, int w, int h) {
    // Rounds each row up to a multiple of 4 bytes; for w=5 the 15 bytes of pixels become a stride
    // of 16.
    const int stride = (w * 3 + 3) / 4 * 4;
    Bytes b{'B', 'M'};
    // The 14-byte file header: the total size (54 + 16·3 = 102 for 5×3), reserved zero, and pixel
    // data at offset 54, which is 14 plus the 40-byte info header.
    put32(b, 54 + stride * h), put32(b, 0), put32(b, 54);
    // The info header: its size 40, width, a positive height (which means bottom-up), one plane,
    // 24 bits, no compression, and the pixel data size.
    put32(b, 40), put32(b, w), put32(b, h), put16(b, 1), put16(b, 24), put32(b, 0), put32(b, stride * h);
    // 2835 pixels per metre (about 72 dpi) on both axes, and no palette counts.
    put32(b, 2835), put32(b, 2835), put32(b, 0), put32(b, 0);
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            auto p = fixture_pixel(x, y);
            // BMP stores each pixel as blue, green, red.
            b.push_back(p[2]), b.push_back(p[1]), b.push_back(p[0]);
        }
        // Pads each row with zeros up to the stride; one byte for w=5.
        for (int pad = w * 3; pad < stride; ++pad) b.push_back(0);
    }
    write_file(path, b.data(), b.size());
}

void webp_still(const std::string& path, int w, int h) {
    Bytes px = rgba(w, h, true);
    uint8_t* out = nullptr;
    // Lossless, so a decoder gets back exactly the fixture_pixel values, alpha included.
    size_t size = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &out);
    write_file(path, out, size);
    WebPFree(out);
}

void webp_anim(const std::string& path, int w, int h) {
    WebPAnimEncoderOptions opts;
    WebPAnimEncoderOptionsInit(&opts);
    WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &opts);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    for (int frame = 0; frame < 2; ++frame) {
        Bytes px = rgba(w, h, true);
        // The second frame sets every byte to 200, alpha included.
        if (frame == 1)
            for (auto& v : px) v = 200;
        WebPPicture pic;
        WebPPictureInit(&pic);
        pic.use_argb = 1, pic.width = w, pic.height = h;
        WebPPictureImportRGBA(&pic, px.data(), w * 4);
        // Frame timestamps are 0 and 100 milliseconds.
        WebPAnimEncoderAdd(enc, &pic, frame * 100, &config);
        WebPPictureFree(&pic);
    }
    // A null frame at 200 ms ends the animation and gives the second frame its 100 ms duration.
    WebPAnimEncoderAdd(enc, nullptr, 200, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(enc, &data);
    write_file(path, data.bytes, data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(enc);
}

}  // namespace

int main(int argc, char** argv) {
    // Exits with 2 unless exactly one folder argument is given.
    if (argc != 2) return 2;
    const std::string dir = std::string(argv[1]) + "/";
    const int w = 5, h = 3;
    png(dir + "rgba.png", w, h, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, rgba(w, h, true));
    {
        Bytes g16;  // 16-bit grey in host (little-endian) order, as the encoder takes it: v*257 + 1 scales to v
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // For example, p[0]=5 gives 5·257+1 = 1286 = 0x0506, whose high byte is 5 again.
                unsigned v = fixture_pixel(x, y)[0] * 257u + 1;
                // The low byte goes first.
                g16.push_back(v & 255), g16.push_back(v >> 8);
            }
        png(dir + "gray16.png", w, h, SPNG_COLOR_TYPE_GRAYSCALE, 16, g16);
    }
    {
        spng_plte plte{};
        plte.n_entries = 3;
        // Three palette entries; the trns chunk covers only the first two, so index 0 is fully
        // transparent, index 1 is half transparent, and index 2 stays opaque.
        plte.entries[0] = {10, 20, 30, 0}, plte.entries[1] = {40, 50, 60, 0}, plte.entries[2] = {70, 80, 90, 0};
        spng_trns trns{};
        trns.n_type3_entries = 2;
        trns.type3_alpha[0] = 0, trns.type3_alpha[1] = 128;
        Bytes idx;  // 8-bit indices
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) idx.push_back(static_cast<unsigned char>((x + y) % 3));
        png(dir + "palette.png", w, h, SPNG_COLOR_TYPE_INDEXED, 8, idx, &plte, &trns);
    }
    jpeg(dir + "rgb.jpg", 16, 16, false);
    jpeg(dir + "gray.jpg", 16, 16, true);
    jpeg(dir + "progressive.jpg", 256, 256, false, Scans::progressive);
    cmyk_jpeg(dir + "cmyk.jpg");
    gif(dir + "anim.gif");
    bmp(dir + "rgb.bmp", w, h);
    webp_still(dir + "rgba.webp", w, h);
    webp_anim(dir + "anim.webp", w, h);
    return 0;
}
