// A loopback HTTPS server for update tests: its own throw-away CA, routes rewritten per test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/json.h"
#include "support/scratch_env.h"

namespace bx::testing {

// Runs a Python HTTPS server in a child process that reads its certificate, key and routes from a
// scratch folder and writes its chosen port there. Tests change the server's answers by rewriting
// routes.json while it runs, and clients trust it through ca_file.
class TestHttpsServer {
public:
    TestHttpsServer() {
        if (!scratch_.make_root("bx-https")) throw std::runtime_error("mkdtemp");
        dir_ = scratch_.root();
        run("cd " + dir_ +
            " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key"
            " -out ca.pem -days 2 -subj /CN=BrevixTestCA -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign"
            " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key"
            " -out srv.csr -subj /CN=localhost"
            " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf"
            " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2"
            " -extfile ext.cnf");
        // routes.json must exist before the child starts, because its path is passed to the
        // script.
        set_routes(Json::object());
        int in[2];
        // The read end becomes the child's stdin and the parent keeps the write end, so the
        // child's stdin reaches end of file when the parent closes it.
        if (pipe(in) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            close(in[1]);
            std::string script = std::string(BX_TEST_SOURCE_DIR) + "/https_server.py";
            execl("/usr/bin/python3", "python3", script.c_str(), (dir_ + "/srv.pem").c_str(),
                  (dir_ + "/srv.key").c_str(), (dir_ + "/routes.json").c_str(), (dir_ + "/port").c_str(), nullptr);
            // Reached only if execl fails. _exit leaves the parent's copied stdio buffers and
            // atexit handlers untouched.
            _exit(127);
        }
        close(in[0]);
        stdin_ = in[1];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Readiness is signalled only by the port file appearing. The loop polls every 20 ms and
        // gives up after 20 s.
        while (!std::filesystem::exists(dir_ + "/port")) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("server did not start");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::ifstream(dir_ + "/port") >> port_;
    }

    // Closes the child's stdin, sends SIGTERM and then reaps the child so no zombie remains. The
    // folder goes afterwards with scratch_, since members are destroyed after this body.
    ~TestHttpsServer() {
        close(stdin_);
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

    void set_routes(const Json& routes) {
        // Writing a temporary file and renaming it over routes.json means a reader sees either the
        // old routes or the new ones, never a half-written file.
        std::ofstream(dir_ + "/routes.tmp") << routes.dump();
        std::filesystem::rename(dir_ + "/routes.tmp", dir_ + "/routes.json");
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    std::string ca_file() const { return dir_ + "/ca.pem"; }
    const std::string& dir() const { return dir_; }
    int port() const { return port_; }

private:
    static void run(const std::string& command) {
        // The subshell silences the output of every step of a chained command, and any nonzero
        // exit throws with the command text.
        if (std::system(("(" + command + ") >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }

    ScratchEnv scratch_;  // its folder, removed also when the constructor throws
    std::string dir_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

}  // namespace bx::testing
