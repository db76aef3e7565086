/*
 * Exercises the single-instance handshake: the first acquire_single_instance returns a guard and
 * listens on instance.sock in a private folder, while a later start hands its arguments and
 * working folder to it and gets a null guard. The primary's callback appends to received_, and it
 * runs only while this thread turns the GLib main loop with pump_until, so each later start runs
 * on a worker thread through beside_the_loop. SetUp points XDG_RUNTIME_DIR, TMPDIR and
 * XDG_CACHE_HOME into a scratch root that TearDown restores. Further tests cover the message
 * format and peers that are slow, oversized, malformed or another user.
 */
#include "shell/gtk/single_instance.h"
#include "support/main_loop_wait.h"
#include "support/scratch_env.h"

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace bx::shell {
namespace {

using testing::pump_until;

// The id names the instance folder under the runtime folder, as folder() builds it.
constexpr const char* kId = "com.brevix.test";

// One hand-over as the primary's callback received it.
struct Received {
    std::vector<std::string> args;
    std::string cwd;
};

// Connects straight to the socket, bypassing the library's client side, so tests can send any
// bytes; returns -1 if nobody accepts.
int connect_raw(const fs::path& socket) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most sun_path minus one bytes; the zeroed addr keeps the path terminated.
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the other end has closed the connection.
bool closed_by_peer(int fd) {
    // A zero timeout makes this a check, not a wait: nothing readable yet means still open.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    char buf[64];
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // Zero bytes is an orderly close and a real error such as a reset counts too; data that
    // arrives instead (n > 0) is not a close.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // run_ gets mode 0700 like a real runtime folder; the cache path is only named here, so the
    // fallback tests can check how it gets made.
    void SetUp() override {
        ASSERT_TRUE(env_.make_root("bx-instance"));
        root_ = env_.root();
        run_ = root_ / "run";
        tmp_ = root_ / "tmp";
        fs::create_directories(run_);
        fs::create_directories(tmp_);
        ::chmod(run_.c_str(), 0700);
        env_.set("XDG_RUNTIME_DIR", run_);
        env_.set("TMPDIR", tmp_);
        env_.set("XDG_CACHE_HOME", root_ / "cache");
    }
    void TearDown() override { env_.restore(); }

    // Returns null after recording failures when this start did not become the primary, so callers
    // follow with ASSERT_TRUE; ok with a null guard means it handed over instead.
    std::unique_ptr<InstanceGuard> primary() {
        auto g = acquire_single_instance(kId, {"brevix"}, "/", [this](std::vector<std::string> a, std::string c) {
            received_.push_back({std::move(a), std::move(c)});
        });
        EXPECT_TRUE(g.ok()) << g.error();
        EXPECT_TRUE(g.ok() && *g);
        return g.ok() ? std::move(*g) : nullptr;
    }

    // What a start on the worker thread reported; got_guard is true only if that start became the
    // primary.
    struct Start {
        bool ok = false;
        std::string error;
        bool got_guard = false;
    };
    // Runs `job` on its own thread while this one runs the primary's loop, which the job may wait for.
    void beside_the_loop(const std::function<void()>& job) {
        // Atomic because the worker writes it and this thread reads it between turns of the loop.
        std::atomic<bool> done{false};
        std::thread t([&] {
            job();
            done = true;
        });
        // finished is false if pump_until gave up before the job ended; join still waits, so the
        // references the job captured outlive it.
        bool finished = pump_until([&] { return done.load(); });
        t.join();
        EXPECT_TRUE(finished);
    }

    // A second start that goes straight to acquiring.
    Start second_start(std::vector<std::string> args, std::string cwd) {
        Start start;
        beside_the_loop([&] {
            // Ignores anything handed to it, because this start is expected to end without
            // becoming the primary.
            auto r = acquire_single_instance(kId, args, cwd, [](auto, auto) {});
            start.ok = r.ok();
            if (r.ok()) start.got_guard = *r != nullptr;
            else start.error = r.error();
        });
        return start;
    }

    // Starts at no_answer and uses "/first" as the working folder, which the primary's record
    // later shows.
    single_instance::HandOver first_try(const std::vector<std::string>& args) {
        auto answer = single_instance::HandOver::no_answer;
        beside_the_loop([&] { answer = single_instance::hand_over_if_listening(kId, args, "/first"); });
        return answer;
    }

    // A later start that hands `args` over and ends; the primary, whose loop this thread runs, gets them.
    void expect_handed_over(const std::vector<std::string>& args) {
        // The count is taken first, so this helper also works after earlier hand-overs.
        const std::size_t before = received_.size();
        auto start = second_start(args, "/");
        ASSERT_TRUE(start.ok) << start.error;
        EXPECT_FALSE(start.got_guard) << "a later start gets no guard and ends";
        ASSERT_TRUE(pump_until([&] { return received_.size() == before + 1; }));
        EXPECT_EQ(received_.back().args, args);
    }

    fs::path folder() const { return run_ / kId; }

    // A socket whose listener is gone, as a crashed instance leaves it.
    void leave_stale_socket() {
        // Binding makes the socket file; closing without listen or unlink leaves a file that
        // nobody accepts on, so connecting to it is refused.
        fs::create_directories(folder());
        ::chmod(folder().c_str(), 0700);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, (folder() / "instance.sock").c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }

    ::bx::testing::ScratchEnv env_;
    fs::path root_, run_, tmp_;
    std::vector<Received> received_;
};

TEST_F(SingleInstanceTest, SecondStartHandsOverArgumentsAndWorkingFolder) {
    auto first = primary();
    ASSERT_TRUE(first);
    struct stat st {};
    // The primary must have made the instance folder with mode 0700 exactly.
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Covers a blank inside an argument, an empty argument, and a three-byte argument with a byte
    // above 127 and an embedded NUL, which only a length-counted encoding carries intact.
    const std::vector<std::string> args = {"/usr/bin/brevix", "--autostart", "a b", "", std::string("\xFF\0x", 3)};
    auto second = second_start(args, "/home/u/some folder");
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_FALSE(second.got_guard) << "the second start gets no guard and ends";
    ASSERT_TRUE(pump_until([&] { return received_.size() == 1; }));
    EXPECT_EQ(received_[0].args, args);
    EXPECT_EQ(received_[0].cwd, "/home/u/some folder");

    // Every later start is handed over too.
    expect_handed_over({"brevix"});
}

TEST_F(SingleInstanceTest, EndedInstanceLeavesTheWayFree) {
    { auto first = primary(); }
    auto again = primary();
    ASSERT_TRUE(again);
    expect_handed_over({"x"});
}

TEST_F(SingleInstanceTest, StaleSocketIsReplaced) {
    leave_stale_socket();
    ASSERT_TRUE(fs::exists(folder() / "instance.sock"));

    auto first = primary();
    ASSERT_TRUE(first);
    expect_handed_over({"y"});
}

// The cases pile up on one another, the stale socket making the folder and the lock joining it,
// and each try must still end within 3 seconds with no_answer.
TEST_F(SingleInstanceTest, AStartsFirstTryIsTakenOnlyByAnInstanceThatListens) {
    using single_instance::HandOver;
    // Where none listens the try ends at once, without the wait for an instance still starting: the full
    // start that follows settles these (it replaces a stale socket, or waits for the starting instance).
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    int held_lock = -1;
    const std::vector<Case> nobody = {
        {"no folder", [] {}},
        {"a stale socket", [&] { leave_stale_socket(); }},
        {"an instance that holds the lock and does not listen yet",
         [&] {
             // flock locks belong to the open file, so this descriptor conflicts with any other
             // open of the lock file, even from this process.
             held_lock = ::open((folder() / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
             ASSERT_EQ(::flock(held_lock, LOCK_EX | LOCK_NB), 0);
         }},
    };
    for (const auto& c : nobody) {
        c.make();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(first_try({"brevix", "--capture"}), HandOver::no_answer) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.name;
    }
    ::close(held_lock);
    EXPECT_TRUE(received_.empty());

    auto first = primary();
    ASSERT_TRUE(first);
    // Now a listener is there, so the try is taken and its "/first" working folder arrives with
    // the arguments.
    EXPECT_EQ(first_try({"brevix", "--capture"}), HandOver::taken);
    ASSERT_TRUE(pump_until([&] { return received_.size() == 1; }));
    EXPECT_EQ(received_[0].args, (std::vector<std::string>{"brevix", "--capture"}));
    EXPECT_EQ(received_[0].cwd, "/first");
}

// Five rounds give the race between the two starts several chances to go wrong.
TEST_F(SingleInstanceTest, TwoStartsAtOnceEndWithOneInstanceThatTookTheOther) {
    // Each start as the program makes it: the first try, then the full start's acquiring.
    for (int round = 0; round < 5; ++round) {
        // guards and errors are made per round, so the last round's guard is gone before the next
        // round starts.
        std::vector<std::unique_ptr<InstanceGuard>> guards(2);
        std::vector<std::string> errors(2);
        beside_the_loop([&] {
            std::vector<std::thread> starts;
            for (std::size_t i = 0; i < 2; ++i)
                starts.emplace_back([&, i] {
                    const std::vector<std::string> args = {"start " + std::to_string(i)};
                    // Either start may find the other already listening; that one returns with no
                    // guard and no error.
                    if (single_instance::hand_over_if_listening(kId, args, "/") == single_instance::HandOver::taken)
                        return;
                    auto g = acquire_single_instance(kId, args, "/", [this](std::vector<std::string> a, std::string c) {
                        received_.push_back({std::move(a), std::move(c)});
                    });
                    if (g.ok()) guards[i] = std::move(*g);
                    else errors[i] = g.error();
                });
            for (auto& t : starts) t.join();
        });
        EXPECT_EQ(errors, (std::vector<std::string>{"", ""}));
        // Exactly one start ended without a guard, either by its first try or by its full
        // acquiring.
        ASSERT_EQ(std::count(guards.begin(), guards.end(), nullptr), 1) << "round " << round;
        // If start 0 holds the guard, start 1 handed over, and the other way round.
        const std::size_t other = guards[0] ? 1 : 0;
        ASSERT_TRUE(pump_until([&] { return received_.size() == 1; })) << "round " << round;
        EXPECT_EQ(received_[0].args, std::vector<std::string>{"start " + std::to_string(other)});
        // Cleared so that the next round again waits for exactly one hand-over.
        received_.clear();
    }
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderAPrivateFolderInTheCacheFolderServes) {
    unsetenv("XDG_RUNTIME_DIR");
    auto dir = single_instance::instance_folder(kId);
    ASSERT_TRUE(dir.ok()) << dir.error();
    // The fallback is a folder named after the id inside XDG_CACHE_HOME; lstat checks the entries
    // themselves, not where a link points.
    EXPECT_EQ(dir->parent_path(), root_ / "cache");
    EXPECT_TRUE(dir->filename().string().starts_with(std::string(kId) + "-")) << *dir;
    for (const fs::path& made : {root_ / "cache", *dir}) {
        struct stat st {};
        ASSERT_EQ(::lstat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    // Nothing may be made in TMPDIR, the folder other users share.
    EXPECT_TRUE(fs::is_empty(tmp_)) << "nothing in the shared temp folder";
}

TEST_F(SingleInstanceTest, AFolderSomeoneMadeInTheTempFolderDoesNotStopTheStart) {
    unsetenv("XDG_RUNTIME_DIR");
    // Where the instance folder used to be, taken first as another user could.
    const fs::path taken = tmp_ / (std::string(kId) + "-" + std::to_string(::geteuid()));
    fs::create_directory(taken);
    ::chmod(taken.c_str(), 0777);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    }

    // The start must still succeed and serve hand-overs.
    auto first = primary();
    ASSERT_TRUE(first);
    expect_handed_over({"z"});
}

TEST_F(SingleInstanceTest, NoPrivateFolderAtAllIsAClearError) {
    unsetenv("XDG_RUNTIME_DIR");
    // A plain file in the path makes the folder impossible to create, so the error must name the
    // path and the system's reason.
    std::ofstream(root_ / "file") << "x";
    env_.set("XDG_CACHE_HOME", root_ / "file" / "cache");
    auto g = acquire_single_instance(kId, {}, "/", [](auto, auto) {});
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error(), "cannot make the folder \"" + (root_ / "file" / "cache").string() +
                             "\" for the single-instance socket: Not a directory (os error 20)");
}

TEST_F(SingleInstanceTest, AFolderPathTooLongForASocketAddressStillServes) {
    run_ = root_ / "run" / std::string(100, 'r');
    fs::create_directories(run_);
    env_.set("XDG_RUNTIME_DIR", run_);
    // The socket path must exceed sun_path, yet the file is still made there and hand-over still
    // works.
    ASSERT_GT((folder() / "instance.sock").native().size(), sizeof(sockaddr_un::sun_path));
    auto first = primary();
    ASSERT_TRUE(first);
    EXPECT_TRUE(fs::is_socket(folder() / "instance.sock"));
    expect_handed_over({"far"});
}

TEST_F(SingleInstanceTest, RefusesAFolderThatIsNotPrivate) {
    unsetenv("XDG_RUNTIME_DIR");
    auto made = single_instance::instance_folder(kId);
    ASSERT_TRUE(made.ok()) << made.error();
    const fs::path dir = *made;
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Case> cases = {
        {"open to others",
         [&] {
             fs::create_directory(dir);
             ::chmod(dir.c_str(), 0755);
         }},
        {"a symbolic link",
         [&] {
             fs::create_directory(root_ / "elsewhere");
             ::chmod((root_ / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(root_ / "elsewhere", dir);
         }},
        {"a file",
         [&] {
             FILE* f = std::fopen(dir.c_str(), "w");
             std::fclose(f);
         }},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Each case starts from a missing folder; remove_all on a link removes the link, not its
        // target.
        fs::remove_all(dir, ec);
        c.make();
        auto g = acquire_single_instance(kId, {}, "/", [](auto, auto) {});
        EXPECT_FALSE(g.ok()) << c.name;
        fs::remove(dir, ec);
    }
    // Only root can give the folder to another owner; with mode 0700 ownership alone must cause
    // the refusal.
    if (::geteuid() == 0) {
        fs::create_directory(dir);
        ::chmod(dir.c_str(), 0700);
        ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
        auto g = acquire_single_instance(kId, {}, "/", [](auto, auto) {});
        EXPECT_FALSE(g.ok()) << "owned by another user";
        if (!g.ok()) {
            EXPECT_NE(g.error().find("not a private folder"), std::string::npos) << g.error();
        }
    }
}

TEST(SingleInstanceMessage, ReadingJudgesWholePartialAndBadMessages) {
    using single_instance::ReadState;
    const std::string whole = single_instance::encode_message({"brevix", "--autostart", ""}, "/home/u");
    std::string bad_payload = whole;
    // Byte 11 gets the argument count per the comment, as in MalformedMessageIsDropped.
    bad_payload[11] = 9;  // claims nine arguments; the payload holds three
    // Keeps the four-byte magic and replaces the size field that follows it with a value
    // read_message must refuse.
    std::string oversized = whole.substr(0, 4) + std::string("\x00\x10\x00\x01", 4);
    struct Case {
        std::string bytes;
        ReadState state;
    } cases[] = {
        {"", ReadState::incomplete},
        {whole.substr(0, 3), ReadState::incomplete},
        {whole.substr(0, 6), ReadState::incomplete},
        {whole.substr(0, 8), ReadState::incomplete},
        {whole.substr(0, whole.size() - 1), ReadState::incomplete},
        {whole, ReadState::complete},
        {whole + "x", ReadState::complete},  // the rest of the stream is not this message's
        {"BXT", ReadState::invalid},
        {"BXS2" + whole.substr(4), ReadState::invalid},
        {oversized, ReadState::invalid},
        {bad_payload, ReadState::invalid},
    };
    for (const auto& c : cases) {
        auto r = single_instance::read_message(c.bytes);
        // The size tells the cases apart in a failure message.
        EXPECT_EQ(r.state, c.state) << c.bytes.size() << " bytes";
    }
    auto r = single_instance::read_message(whole);
    EXPECT_EQ(r.message.args, (std::vector<std::string>{"brevix", "--autostart", ""}));
    EXPECT_EQ(r.message.cwd, "/home/u");
}

TEST_F(SingleInstanceTest, OversizedMessageIsDropped) {
    auto first = primary();
    ASSERT_TRUE(first);
    int fd = connect_raw(folder() / "instance.sock");
    ASSERT_GE(fd, 0);
    std::string header(single_instance::magic, 4);
    std::uint32_t size = single_instance::max_message_bytes + 1;
    // Writes the size high byte first: 0x01000001 would go as the bytes 01 00 00 01.
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((size >> shift) & 0xFF);
    ASSERT_EQ(::send(fd, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
    // The primary must close without waiting for a payload of that size.
    EXPECT_TRUE(pump_until([&] { return closed_by_peer(fd); }));
    ::close(fd);
    EXPECT_TRUE(received_.empty());
}

TEST_F(SingleInstanceTest, SlowSenderIsCutOffAndOthersStillGetThrough) {
    auto first = primary();
    ASSERT_TRUE(first);
    int fd = connect_raw(folder() / "instance.sock");
    ASSERT_GE(fd, 0);
    // Six bytes are a header cut short, so this connection waits for more.
    std::string partial = single_instance::encode_message({"slow"}, "/").substr(0, 6);
    ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));

    // A hand-over served while the slow one is still pending shows that the slow one does not
    // block the socket.
    auto second = second_start({"fast"}, "/");  // served while the slow one is still pending
    ASSERT_TRUE(second.ok) << second.error;
    ASSERT_TRUE(pump_until([&] { return received_.size() == 1; }));
    EXPECT_EQ(received_[0].args, std::vector<std::string>{"fast"});

    auto start = std::chrono::steady_clock::now();
    // Cutting off may take up to read_timeout_ms, counted from when that connection was accepted,
    // and that happened before this clock was read, so only half of the timeout is required as a
    // lower bound.
    EXPECT_TRUE(pump_until([&] { return closed_by_peer(fd); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(single_instance::read_timeout_ms / 2));
    ::close(fd);
    EXPECT_EQ(received_.size(), 1u);
}

TEST_F(SingleInstanceTest, RunningOutOfDescriptorsPausesListeningInsteadOfSpinning) {
    auto first = primary();
    ASSERT_TRUE(first);
    int client = connect_raw(folder() / "instance.sock");
    ASSERT_GE(client, 0);
    const std::string message = single_instance::encode_message({"late"}, "/");
    ASSERT_EQ(::send(client, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));

    // Use up every descriptor, so that the waiting connection cannot be accepted.
    int highest = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(e.path().filename().string()));
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const rlimit low{static_cast<rlim_t>(highest) + 16, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    // Dups until the first failure, which leaves errno set to the reason.
    for (int fd; (fd = ::dup(client)) >= 0;) filler.push_back(fd);
    const int exhausted = errno;

    // Spinning would dispatch on every turn of the loop; a paused listener waits for its timer.
    int dispatched = 0;
    // Each turn of the loop is non-blocking and counts whether anything ran; a listener that kept
    // trying to accept would count on nearly all 200 turns.
    for (int turn = 0; turn < 200; ++turn) dispatched += g_main_context_iteration(nullptr, FALSE) ? 1 : 0;

    // The filler descriptors and the old limit go back before the checks, so a failing check
    // leaves the process usable.
    for (int fd : filler) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(exhausted, EMFILE);
    EXPECT_LE(dispatched, 5);
    // Once descriptors are free again, the connection is served.
    ASSERT_TRUE(pump_until([&] { return received_.size() == 1; }));
    EXPECT_EQ(received_[0].args, std::vector<std::string>{"late"});
    ::close(client);
}

TEST_F(SingleInstanceTest, MalformedMessageIsDropped) {
    auto first = primary();
    ASSERT_TRUE(first);
    // One message with wrong magic and zero bytes, and one whose count promises more arguments
    // than follow.
    for (std::string bytes : {std::string("NOPE\0\0\0\0", 8), [] {
                                  std::string m = single_instance::encode_message({"a"}, "/");
                                  m[11] = 9;  // claims nine arguments where one follows
                                  return m;
                              }()}) {
        int fd = connect_raw(folder() / "instance.sock");
        ASSERT_GE(fd, 0);
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // Each bad connection must be closed by the primary, and nothing reaches the callback.
        EXPECT_TRUE(pump_until([&] { return closed_by_peer(fd); }));
        ::close(fd);
    }
    EXPECT_TRUE(received_.empty());
}

TEST_F(SingleInstanceTest, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    auto first = primary();
    ASSERT_TRUE(first);
    // Open the way for the other user so that only the peer check stands between.
    ::chmod(folder().c_str(), 0711);
    ::chmod(run_.c_str(), 0711);
    ::chmod(root_.c_str(), 0711);
    ::chmod((folder() / "instance.sock").c_str(), 0777);
    const std::string message = single_instance::encode_message({"intruder"}, "/");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since after setuid the process may no longer change it; _exit
        // skips the handlers the child inherited from the test process.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = connect_raw(folder() / "instance.sock");
        if (fd < 0) ::_exit(3);
        ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        char c;
        // Reads until the primary closes, so exit code 0 shows the child did connect and send.
        while (::recv(fd, &c, 1, 0) > 0) {
        }
        ::_exit(0);
    }
    int status = -1;
    ASSERT_TRUE(pump_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not even connect";
    ::chmod(folder().c_str(), 0700);  // a later start accepts only a private folder

    auto second = second_start({"owner"}, "/");
    ASSERT_TRUE(second.ok) << second.error;
    ASSERT_TRUE(pump_until([&] { return received_.size() == 1; }));
    // Only "owner" arrives, so the other user's message was never delivered.
    EXPECT_EQ(received_[0].args, std::vector<std::string>{"owner"});
}

}  // namespace
}  // namespace bx::shell
