/*
 * Writes an encoded image to disk in one of two ways. write_image_file replaces a given path
 * through write_file_keeping. write_image_file_new writes a hidden temporary file in the folder
 * and then moves it, with place_new, under the first free candidate name, never replacing an
 * existing entry. Both pick the format from the name's extension through path_extension and
 * image_format_for_path, encode before touching the disk, and create missing folders first.
 * Temporary names are 16 random hex digits between a fixed prefix and suffix, the form
 * is_save_temporary recognises.
 */
#include "output/image_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "base/ascii.h"
#include "base/files.h"
#include "base/held_files.h"
#include "base/utf8.h"
#include "output/encoders.h"

namespace bx {

// Traced: "a/b/./" loses its trailing '/', then the "." component, and gives "b"; "/" and "" give
// empty.
std::string_view last_component(std::string_view path) {
    // Trailing separators and "." components name no file of their own.
    for (;;) {
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        std::size_t slash = path.rfind('/');
        std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (name == ".") {
            // A lone "." with nothing before it names no file.
            if (slash == std::string_view::npos) return {};
            path = path.substr(0, slash);
            continue;
        }
        return name == ".." ? std::string_view{} : name;
    }
}

namespace {

// Without a slash the parent is empty, so create_folders does nothing; "/x" has the root "/" as
// parent.
std::string parent_folder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Status create_folders(const std::string& folder) {
    if (folder.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(os_error_text(ec.value()));
    return {};
}

Result<EncodedBytes> encode_for(ImageFormat format, const PixelImage& image, std::uint8_t quality) {
    std::size_t bytes = 0;
    // Refuses a missing buffer, or one whose length is not width × height × 4, before any encoder
    // reads it.
    if (!rgba_byte_size(image.width, image.height, &bytes) || !image.pixels || image.pixels->size() != bytes)
        return fail("image size mismatch");
    if (format == ImageFormat::jpeg) return encode_jpeg(image.width, image.height, image.data(), quality);
    // Every format other than JPEG is encoded as PNG with default options.
    return encode_png(image.width, image.height, image.data());
}

// The hidden name an image takes in the folder while it is written.
constexpr std::string_view save_temporary_prefix = ".brevix-", save_temporary_suffix = ".tmp";

std::string save_temporary_name() {
    // One generator per thread, seeded once, so concurrent writers share no state; each name
    // carries 64 random bits as 16 hex digits.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char middle[17];
    std::snprintf(middle, sizeof middle, "%016llx", static_cast<unsigned long long>(rng()));
    return std::string(save_temporary_prefix) + middle + std::string(save_temporary_suffix);
}

// Moves the temporary file to `target` without ever replacing anything there; EEXIST when taken.
int place_new(const std::string& temp, const std::string& target) {
    // RENAME_NOREPLACE fails with EEXIST on an existing target. Any error other than the three
    // "not supported" ones is returned as it is.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // File systems without the no-replace rename: a hard link fails on any existing entry.
    if (::link(temp.c_str(), target.c_str()) == 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    // A link that fails with EEXIST ends here; only the "not permitted or supported" errors go on
    // to the last way.
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
    // Nor hard links: claim the name exclusively, then rename over the claim.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    // O_CREAT | O_EXCL fails with EEXIST on any existing entry, and O_NOFOLLOW applies to a
    // symbolic link, so the claim is exclusive.
    if (fd < 0) return errno;
    ::close(fd);
    // The rename then replaces only the empty file just claimed. If the rename fails, the claim is
    // removed so that no empty file stays under the name.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(target.c_str());
        return e;
    }
    return 0;
}

}  // namespace

std::optional<std::string> path_extension(std::string_view path) {
    std::string_view name = last_component(path);
    if (name.empty()) return std::nullopt;
    std::size_t dot = name.rfind('.');
    // A leading dot (".bashrc") gives no extension; a trailing dot ("a.") gives an empty one.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view ext = name.substr(dot + 1);
    if (!utf8::valid(ext)) return std::nullopt;
    return std::string(ext);
}

bool is_save_temporary(std::string_view name) {
    return name_has_form(name, save_temporary_prefix, "0123456789abcdef", save_temporary_suffix);
}

ImageFormat image_format_for_path(std::string_view path) {
    auto ext = path_extension(path);
    // A name without an extension is written as PNG.
    if (!ext) return ImageFormat::png;
    std::string lower = ascii_lower(*ext);
    return lower == "jpg" || lower == "jpeg" ? ImageFormat::jpeg : ImageFormat::png;
}

Status write_image_file(const std::string& path, const PixelImage& image, std::uint8_t quality) {
    // Encoding first means a failed encode leaves the disk untouched.
    auto bytes = encode_for(image_format_for_path(path), image, quality);
    if (!bytes) return fail(bytes.error());
    const std::string folder = parent_folder(path);
    if (auto made = create_folders(folder); !made) return made;
    // Replacing a file keeps its mode, group and symbolic link.
    return write_file_keeping(path, {reinterpret_cast<const char*>(bytes->data()), bytes->size()});
}

Result<std::string> write_image_file_new(const std::string& folder,
                                         const std::function<std::string(std::uint32_t)>& name_for,
                                         const PixelImage& image, std::uint8_t quality,
                                         const std::vector<std::uint8_t>* png) {
    // An empty folder makes the candidates relative to the current directory.
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    // The format is fixed by name_for(0) alone; later candidates do not change it.
    const ImageFormat format = image_format_for_path(name_for(0));
    Result<EncodedBytes> encoded = EncodedBytes{};
    // The given PNG is used only for the PNG format. Otherwise the image is encoded here, and
    // `encoded` stays an empty placeholder when it is not needed.
    if (!png || format != ImageFormat::png) {
        encoded = encode_for(format, image, quality);
        if (!encoded) return fail(encoded.error());
    }
    const EncodedBytes& bytes = png && format == ImageFormat::png ? *png : *encoded;
    if (auto made = create_folders(folder); !made) return fail(made.error());
    HeldFile temp;
    // The callback ignores its argument, so each call yields a fresh random name.
    if (int e = temp.create(folder, [](int) { return save_temporary_name(); })) return fail(os_error_text(e));
    // Only new names are claimed here, so nothing that exists can be lost; no disk flush is needed.
    if (int e = temp.write_all({reinterpret_cast<const char*>(bytes.data()), bytes.size()}))
        return fail(os_error_text(e));
    if (int e = temp.finish_writing()) return fail(os_error_text(e));
    // An entry that lstat finds is skipped without trying it. EEXIST from place_new, for a name
    // taken after the check, also moves on to the next k.
    for (std::uint32_t k = 0;; ++k) {
        std::string candidate = prefix + name_for(k);
        struct stat st;
        // Anything of that name is taken, a dangling symbolic link included.
        if (::lstat(candidate.c_str(), &st) != 0) {
            int e = place_new(temp.path(), candidate);
            if (e == 0) {
                temp.keep();
                return candidate;
            }
            if (e != EEXIST) return fail(os_error_text(e));
        }
        // Gives up with EEXIST after name_for(UINT32_MAX - 1), so k never wraps round to 0.
        if (k == UINT32_MAX - 1) return fail(os_error_text(EEXIST));
    }
}

}  // namespace bx
