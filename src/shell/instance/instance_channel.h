// One running instance per user: the channel between starts. The first start holds an flock'd lock file
// and listens on a Unix socket, both in a private 0700 folder named after the identifier under $XDG_RUNTIME_DIR, else named after the
// identifier and the machine in the user's cache folder (never the shared temp folder, where another user
// could make it first); a folder another user owns or others may enter is refused. A later start
// connects, sends its arguments and working folder and waits briefly for the first to take them: first
// thing, with no GLib, GTK or display (hand_over_if_listening), and again, retrying while the first is
// still starting, when acquiring finds the lock taken (it then gets null). The first accepts on the GLib default main
// context, admits only peers of its own uid (SO_PEERCRED), caps each message's size and read time, pauses listening
// while accepting fails (no descriptors left) and runs the callback on the loop's thread. Cannot: tell apart two X
// sessions of one user (they share the runtime folder), or reach an instance of the same user that runs with another
// $XDG_RUNTIME_DIR.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

// Nothing here needs GLib: the small capture starter a desktop key runs links this alone.
namespace bx::shell::single_instance {

inline constexpr std::size_t max_message_bytes = 1 << 20;
inline constexpr unsigned read_timeout_ms = 2000;
inline constexpr char magic[4] = {'B', 'X', 'S', '1'};

// The private folder that holds the lock file and the socket; created if missing.
Result<std::filesystem::path> instance_folder(const std::string& identifier);
std::string encode_message(const std::vector<std::string>& args, const std::string& cwd);

struct Message {
    std::vector<std::string> args;
    std::string cwd;
};
enum class ReadState { incomplete, invalid, complete };
struct ReadResult {
    ReadState state = ReadState::incomplete;
    Message message;  // set when complete
};
// A start's first try, before anything else of the program is made: the instance that listens takes `args`
// and `cwd`. Anything else (no socket, a stale one, an instance still starting, one that failed during
// the exchange, a folder that is not private) is no answer, and the full start settles it through
// acquire_single_instance as it always does.
enum class HandOver { taken, no_answer };
HandOver hand_over_if_listening(const std::string& identifier, const std::vector<std::string>& args,
                                const std::string& cwd);

// Judges what a connection has sent so far: a whole message, a start that may still become one, or bytes
// that never will (wrong magic, a size over the cap, a payload that does not parse).
ReadResult read_message(std::string_view received);

inline constexpr const char* socket_name = "instance.sock";

// The address of a socket in a folder. A path too long for an address is reached through a descriptor
// of the folder instead (/proc/self/fd/N/name), which serves as long as this object lives.
class SocketAddress {
public:
    SocketAddress() = default;
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    ~SocketAddress();

    Status set(const std::filesystem::path& dir, const std::string& name);
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t size() const { return sizeof addr_; }

private:
    sockaddr_un addr_{};
    int dir_fd_ = -1;
};

// The message for a start, unless it is too long to hand over.
Result<std::string> start_message(const std::vector<std::string>& args, const std::string& cwd);
// Hands the message to the running instance, retrying for a while as one that holds the lock may not
// listen yet; Ok when it was sent (and, normally, taken).
Status hand_over(const SocketAddress& addr, const std::string& message);

}  // namespace bx::shell::single_instance
