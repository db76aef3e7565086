// GIF through giflib: the first frame, placed on a transparent canvas of the logical screen's size.
#include <gif_lib.h>

#include <memory>
#include <vector>

#include "editor/decode.h"

namespace bx {

namespace {

// giflib's input callback: UserData is the FILE handed to DGifOpen, and the count actually read is
// returned, so a short read near the end gives fewer bytes than asked.
int read_from_file(GifFileType* gif, GifByteType* buffer, int length) {
    if (length <= 0) return 0;
    return static_cast<int>(
        std::fread(buffer, 1, static_cast<std::size_t>(length), static_cast<std::FILE*>(gif->UserData)));
}

// Frees giflib's state on every return; the close error is ignored because the result is already
// decided.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// GifErrorString may give null for an unknown code. The prefix matches the shape
// plain_decode_error rewrites, so users see "...is not a GIF image (...)".
Error gif_error(int code) {
    const char* text = GifErrorString(code);
    return fail(std::string("Format error decoding Gif: ") + (text ? text : "unknown error"));
}

// Records before the first image are few in real files; this bounds a file made of nothing else.
constexpr int max_records = 1 << 16;

}  // namespace

Result<PixelImage> decode_gif(std::FILE* file, std::uint64_t limit) {
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(file, read_from_file, &error));
    if (!gif) return gif_error(error);
    // Non-positive screen sizes become 0 and are left for check_decoded_size to judge.
    const auto screen_w = static_cast<std::uint32_t>(gif->SWidth > 0 ? gif->SWidth : 0);
    const auto screen_h = static_cast<std::uint32_t>(gif->SHeight > 0 ? gif->SHeight : 0);
    if (auto ok = check_decoded_size(screen_w, screen_h, limit); !ok) return fail(ok.error());

    // Until a graphics control block names a transparent index, every in-range index is painted
    // opaque.
    int transparent = NO_TRANSPARENT_COLOR;
    for (int records = 0; records < max_records; ++records) {
        GifRecordType type{};
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return gif_error(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) return fail("Format error decoding Gif: the file holds no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return gif_error(gif->Error);
            // block[0] is the block's length, and a graphics control block needs 4 bytes; the last
            // one before the image wins.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock gcb{};
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
            }
            // Drains the extension's remaining sub-blocks until giflib returns null, bounded like
            // the record loop.
            for (int blocks = 0; block; ++blocks) {
                if (blocks >= max_records) return fail("Format error decoding Gif: extension too long");
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return gif_error(gif->Error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;

        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return gif_error(gif->Error);
        const GifImageDesc& desc = gif->Image;
        // A frame's local colour table overrides the global one.
        const ColorMapObject* colors = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!colors) return fail("Format error decoding Gif: no colour table");
        if (desc.Width <= 0 || desc.Height <= 0) return fail("Format error decoding Gif: empty frame");

        // The screen is taken only once the frame's first line has decoded: a few bytes claiming a large
        // screen and holding no pixel data cost nothing.
        std::shared_ptr<std::vector<std::uint8_t>> pixels;
        std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
        auto put_row = [&](int y) {
            // The zero-filled buffer leaves every unpainted pixel transparent black.
            if (!pixels) pixels = std::make_shared<std::vector<std::uint8_t>>(std::size_t(screen_w) * screen_h * 4);
            const long long cy = static_cast<long long>(desc.Top) + y;
            // The frame may lie partly off the screen; long long keeps Top plus y from overflowing
            // before the clip.
            if (cy < 0 || cy >= screen_h) return;
            for (int x = 0; x < desc.Width; ++x) {
                const long long cx = static_cast<long long>(desc.Left) + x;
                if (cx < 0 || cx >= screen_w) continue;
                const int index = line[static_cast<std::size_t>(x)];
                // Indices past the table's end are skipped and stay transparent, as are
                // transparent ones.
                if (index == transparent || index >= colors->ColorCount) continue;
                const GifColorType& c = colors->Colors[index];
                std::uint8_t* p = pixels->data() + (std::size_t(cy) * screen_w + std::size_t(cx)) * 4;
                p[0] = c.Red, p[1] = c.Green, p[2] = c.Blue, p[3] = 255;
            }
        };
        if (desc.Interlace) {
            // Interlaced lines arrive in four passes; for a height of 5 the rows come as 0, 4, 2,
            // 1, 3, and put_row places each at its true row.
            static constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < desc.Height; y += step[pass]) {
                    if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error);
                    put_row(y);
                }
        } else {
            for (int y = 0; y < desc.Height; ++y) {
                if (DGifGetLine(gif.get(), line.data(), desc.Width) == GIF_ERROR) return gif_error(gif->Error);
                put_row(y);
            }
        }
        // pixels is set here because a positive height makes put_row run at least once.
        return PixelImage{screen_w, screen_h, std::move(pixels)};
    }
    // Reached after 65536 records without an image descriptor.
    return fail("Format error decoding Gif: too many records before the first image");
}

}  // namespace bx
