// Files Brevix keeps only while it uses them (temporaries being written, the tray's icon), and removing
// what ended runs left of them. Each is created exclusively and held with a lock for as long as it is in
// use; the kernel drops the lock when the process ends, however it ends. A file of ours that nobody holds
// therefore has no writer left and may go. A process id in the name could not tell: ids are reused, and
// those of other users cannot be asked.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace bx {

// A new file, open for writing and held while this object lives. Removed again when the object ends
// unless `keep` was called (the file took its final name, or is to stay).
class HeldFile {
public:
    HeldFile() = default;
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    // Creates the first free name of name_for(0), name_for(1), … (100 tries) in `folder` ("" for the
    // working folder). Returns 0, or the errno (EEXIST when every name was taken). On a file system
    // without locks the file is made all the same, unheld, and no clean-up there ever removes it.
    int create(const std::filesystem::path& folder, const std::function<std::string(int attempt)>& name_for,
               mode_t mode = 0666);
    // Writes every byte, repeating interrupted and partial writes. 0 or the errno.
    int write_all(std::span<const char> bytes);
    // Closes a second descriptor of the file: network file systems report deferred write errors on close,
    // and the file stays held. 0 or the errno.
    int finish_writing();
    void keep() { keep_ = true; }

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

private:
    void release();

    int fd_ = -1;
    std::filesystem::path path_;
    bool keep_ = false;
};

// Whether `name` is `prefix`, then one or more characters out of `middle`, then `suffix`.
bool name_has_form(std::string_view name, std::string_view prefix, std::string_view middle, std::string_view suffix);

// Removes the regular files directly in `folder` whose names `ours` accepts and that nobody holds, and
// returns how many it removed. Links, folders, FIFOs and files it cannot open or lock stay.
std::size_t remove_stale_files(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& ours);

}  // namespace bx
