/*
 * Starts a PostgreSQL cluster or a connection pooler for one test and takes it down with the
 * object that started it. The cluster is made and removed by bash functions in a forked child,
 * which hands back its directory and port as text. The pooler is forked directly from a config in
 * a temporary directory, and its constructor waits until the port takes connections, unless the
 * program is missing. Both give out a server description to connect with; the pooler's differs
 * from its server's in host and port.
 */
#include "Support/PrivateServers.hpp"

#include "Support/ServiceFixture.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

// Runs a bash script with the project's cluster functions at hand ($1 is the repository) and gives its
// standard output; its standard error goes to the test's. Throws when it fails.
std::string runWithPgLib(const std::string& script, const std::map<std::string, std::string>& env,
                         const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    // A failing command ends the script with a non-zero status, which is thrown below. `shift`
    // drops the repository path, so the script's own $1 is the first element of `args`.
    const std::string wrapped = "set -euo pipefail\nsource \"$1/scripts/pg-lib.sh\"\nshift\n" + script;
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        // Set in the child only: the script and what it starts see the variables, the test process
        // keeps its own environment.
        for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        // bash -c takes the word after the script as $0, so the second "bash" fills that place and
        // SOURCE_DIR becomes $1. The values travel as arguments and need no shell quoting.
        std::vector<std::string> all = {"bash", "-c", wrapped, "bash", SOURCE_DIR};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp("bash", argv.data());
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process.
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    std::array<char, 4096> buf;
    // The output is drained before waitpid, since a child facing a full pipe would block and not
    // exit. End of file comes once every write end is closed, hence the close in the parent above.
    for (ssize_t n; (n = ::read(out[0], buf.data(), buf.size())) > 0;) text.append(buf.data(), static_cast<std::size_t>(n));
    ::close(out[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("a cluster script failed:\n" + script);
    return text;
}

// Two hex digits for each byte asked for: randomHex(16) gives 32 characters.
std::string randomHex(int bytes) {
    std::random_device rd;
    std::ostringstream s;
    for (int i = 0; i < bytes; ++i) s << std::hex << (rd() % 16) << (rd() % 16);
    return s.str();
}

bool accepts(int port) {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket sock(ioc);
    boost::system::error_code ec;
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
    return !ec;
}

std::string findProgram(const std::vector<std::string>& candidates) {
    for (auto& c : candidates)
        if (::access(c.c_str(), X_OK) == 0) return c;
    return "";
}

}  // namespace

PrivateCluster::PrivateCluster(const std::map<std::string, std::string>& serverEnv) {
    server_.host = "127.0.0.1";
    server_.user = "postgres";
    server_.password = randomHex(16);
    // The setup's own output is sent to standard error, so that standard output holds just the
    // line "<directory> <port>" that is split at the blank here.
    std::istringstream made(runWithPgLib("base=$(pg_make_temp_dir halvorn-test-private-pg)\n"
                                         "pg_throwaway_setup \"$base\" postgres \"$1\" max_connections=100 >&2\n"
                                         "printf '%s %s\\n' \"$base\" \"$(pg_cluster_port \"$base\")\"\n",
                                         serverEnv, {server_.password}));
    made >> base_ >> server_.port;
    if (base_.empty() || server_.port.empty()) throw std::runtime_error("the private cluster did not start");
}

PrivateCluster::~PrivateCluster() {
    if (base_.empty()) return;
    // An exception must not leave a destructor, so a failed removal is reported as a test failure.
    try {
        runWithPgLib("pg_cluster_remove \"$1\"\n", {}, {base_});
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
}

PgBouncer::PgBouncer(const PgServer& server) : pooled_(server) {
    const std::string program = findProgram({"/usr/sbin/pgbouncer", "/usr/bin/pgbouncer"});
    if (program.empty()) {
        unavailable_ = "pgbouncer is not installed (the Debian package pgbouncer; scripts/install-deps.sh installs it)";
        // pid_ is still -1 and dir_ empty, so the destructor has nothing to stop or delete.
        return;
    }
    dir_ = makeTempDir("halvorn-test-pgbouncer");
    const int port = freePort();
    pooled_.host = "127.0.0.1";
    pooled_.port = std::to_string(port);
    {
        // Both streams close at the end of this block, so the files are complete before the fork.
        // With an empty logfile the pooler logs to standard error, which the child sends to
        // pgbouncer.log.
        std::ofstream ini(dir_ + "/pgbouncer.ini");
        ini << "[databases]\n* = host=" << server.host << " port=" << server.port << "\n"
            << "[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " << port << "\nunix_socket_dir =\n"
            << "pool_mode = session\nauth_type = scram-sha-256\nauth_file = " << dir_ << "/users.txt\n"
            << "logfile =\npidfile =\n";
        std::ofstream users(dir_ + "/users.txt");
        users << '"' << server.user << "\" \"" << server.password << "\"\n";
    }
    // It refuses to run as root: then it is started as the postgres user, as the clusters are.
    const bool root = ::geteuid() == 0;
    if (root) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) throw std::runtime_error("no postgres user to run pgbouncer as");
        // The empty name stands for the directory itself: mkdtemp gives it to its owner alone, so
        // the postgres user could not reach the files without it.
        for (const char* f : {"", "/pgbouncer.ini", "/users.txt"})
            if (::chown((dir_ + f).c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int log = ::open((dir_ + "/pgbouncer.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(log, 1);
        ::dup2(log, 2);
        const std::string ini = dir_ + "/pgbouncer.ini";
        if (root)
            ::execl(program.c_str(), "pgbouncer", "-u", "postgres", ini.c_str(), static_cast<char*>(nullptr));
        else
            ::execl(program.c_str(), "pgbouncer", ini.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30); !accepts(port);) {
        int st = 0;
        // An early exit, such as 127 after a failed exec, ends the wait at once instead of after
        // 30 seconds.
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("pgbouncer exited at its start:\n" + log());
        }
        if (std::chrono::steady_clock::now() > until) throw std::runtime_error("pgbouncer did not listen:\n" + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

PgBouncer::~PgBouncer() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int st = 0;
        ::waitpid(pid_, &st, 0);
    }
    if (!dir_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string PgBouncer::log() const {
    std::ifstream in(dir_ + "/pgbouncer.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testsupport
