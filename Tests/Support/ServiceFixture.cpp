/*
 * Runs the service binary as a child process on a test database and talks to it over HTTP on the
 * loopback address. A process gets a temporary working directory, an environment built from the
 * test's settings and a file that collects its output. A ServiceProcess is normally polled until
 * it answers and later stopped by a signal, while runService waits for a command to end by itself.
 * Once a ServiceProcess is reaped, its output is searched for sanitizer reports and pid_ becomes
 * -1, by which the methods tell a finished process from a running one. The suite fixture shares
 * one database and one service among its tests.
 */
#include "Support/ServiceFixture.hpp"

#include "Support/TokenSeal.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/rand.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef RUN_BINARY
#define RUN_BINARY "Run"
#endif

extern char** environ;

namespace testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

const boost::json::value& HttpResult::json() const {
    // Parsed on the first call and kept, so later calls give the same value and a bad body is
    // reported once. A body that is not JSON yields null, on which as_object() or as_array() then
    // throws.
    if (!parsed_) {
        boost::system::error_code ec;
        auto v = boost::json::parse(body, ec);
        if (ec) {
            ADD_FAILURE() << "body is not JSON: " << body;
            v = nullptr;
        }
        parsed_ = std::move(v);
    }
    return *parsed_;
}

std::string HttpResult::header(const std::string& lowerName) const {
    // httpRequest stores the names in lower case, so "Content-Type" would not be found here but
    // "content-type" is. A missing header and an empty one both give "".
    auto it = headers.find(lowerName);
    return it == headers.end() ? "" : it->second;
}

HttpResult httpRequest(const std::string& host, int port, const std::string& method, const std::string& target,
                       const std::string& body, const std::map<std::string, std::string>& headers) {
    HttpResult out;
    try {
        asio::io_context ioc;
        asio::ip::tcp::socket sock(ioc);
        // make_address takes a numeric address only: "localhost" throws and ends as status 0.
        sock.connect({asio::ip::make_address(host), static_cast<unsigned short>(port)});
        http::request<http::string_body> req;
        req.method_string(method);
        req.target(target);
        req.version(11);
        req.set(http::field::host, host + ":" + std::to_string(port));
        req.set(http::field::connection, "close");
        // set() replaces a field of the same name, so a test can override the Host and Connection
        // values above.
        for (auto& [k, v] : headers) req.set(k, v);
        // A POST or PUT without a body still goes through prepare_payload, which then writes
        // "Content-Length: 0".
        if (!body.empty() || method == "POST" || method == "PUT") {
            req.body() = body;
            req.prepare_payload();
        }
        http::write(sock, req);
        beast::flat_buffer buf;
        http::response_parser<http::string_body> parser;
        // Beast stops at 8 MB for a response body by default, which a large answer would exceed;
        // this allows 1 GiB.
        parser.body_limit(1024ull * 1024 * 1024);
        // The answer to HEAD may name a Content-Length but carries no body; without the skip the
        // read would wait for bytes that do not come.
        parser.skip(method == "HEAD");
        http::read(sock, buf, parser);
        auto& res = parser.get();
        out.status = res.result_int();
        for (auto& f : res) {
            std::string name(f.name_string());
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A repeated field is joined in the order received: values "a" and "b" become "a, b".
            if (out.headers.count(name))
                out.headers[name] += ", " + std::string(f.value());
            else
                out.headers[name] = std::string(f.value());
        }
        out.body = res.body();
        boost::system::error_code ec;
        sock.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    } catch (const std::exception&) {
        // 0 is no HTTP status, so "no answer" stays distinct from an error answer. waitForBanner
        // relies on this while the port still refuses connections.
        out.status = 0;
    }
    return out;
}

std::string percentEncode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // As unsigned char, a byte above 127 is a valid argument for isalnum and a valid index into
    // `hex`. "/" (0x2F) becomes "%2F", and a two-byte UTF-8 letter becomes two groups such as
    // "%C3%A9".
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string randomApiKey() {
    unsigned char key[32];
    RAND_bytes(key, sizeof key);
    return base64Encode(std::string_view(reinterpret_cast<char*>(key), sizeof key));
}

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. Closing the
    // socket gives the port up again, so nothing reserves it for the caller.
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

std::string makeTempDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X in place, so it needs a writable buffer that
    // ends in a zero byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    return buf.data();
}

namespace {

std::vector<std::string> buildEnv(TestDatabase* db, const std::string& apiKey, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos) continue;
        std::string k = kv.substr(0, eq);
        // The service's own settings come only from what the test says.
        if (k.rfind("DATABASE_", 0) == 0 || k == "API_KEY" || k == "LOG_LEVEL" || k == "APP_ENV" || k.rfind("PG", 0) == 0)
            continue;
        env[k] = kv.substr(eq + 1);
    }
    // Without a database no DATABASE_ variable is set here, and inherited ones were dropped above,
    // so the service sees only those that `extra` brings.
    if (db) {
        env["DATABASE_HOST"] = db->server().host;
        env["DATABASE_PORT"] = db->server().port;
        env["DATABASE_USERNAME"] = db->server().user;
        env["DATABASE_PASSWORD"] = db->server().password;
        env["DATABASE_NAME"] = db->name();
    }
    if (!apiKey.empty()) env["API_KEY"] = apiKey;
    env["BCRYPT_COST"] = "4";  // fast hashes in tests
    env["EVENT_LOOP_THREADS"] = "2";
    // Applied last, so a test's value wins over the inherited environment and over the defaults
    // above, API_KEY and BCRYPT_COST included.
    for (auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> out;
    // This marker value takes a variable out of the environment altogether; an empty string would
    // leave it set but empty.
    for (auto& [k, v] : env)
        if (v != "\x01unset") out.push_back(k + "=" + v);
    return out;
}


// fork/exec with stdout+stderr into a file; stdin from a pipe holding `stdinText` (or /dev/null).
int spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& cwd,
          const std::string& outputPath, const std::string* stdinText) {
    int inPipe[2] = {-1, -1};
    if (stdinText && ::pipe(inPipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The directory changes before execve, so relative paths in `args`, the program's
        // included, are resolved from `cwd`. execve does not search PATH.
        if (::chdir(cwd.c_str()) != 0) _exit(127);
        int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(out, 1);
        ::dup2(out, 2);
        if (stdinText) {
            ::dup2(inPipe[0], 0);
            ::close(inPipe[1]);
        } else {
            // A child that reads its standard input gets end of file at once and does not wait for
            // the terminal of the test run.
            int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
        }
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (stdinText) {
        ::close(inPipe[0]);
        std::size_t off = 0;
        // A write may take fewer bytes than offered, so it goes on from `off`. Closing the pipe
        // afterwards gives the child its end of input.
        while (off < stdinText->size()) {
            ssize_t n = ::write(inPipe[1], stdinText->data() + off, stdinText->size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        ::close(inPipe[1]);
    }
    return pid;
}

// Follows the shell's convention: an exit status stays as it is, and a death by signal gives 128
// plus its number, 137 for SIGKILL (9) and 143 for SIGTERM (15).
int decodeStatus(int st) {
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// A file that cannot be opened gives "", the same as an empty one.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// In the sanitizer build (scripts/test.sh) a report of a service process that a test started fails that
// test: AddressSanitizer writes it to "<log_path>.<pid>" as ASAN_OPTIONS names it (the test command also
// fails for any such file left), UndefinedBehaviorSanitizer to the process's standard error.
void expectNoSanitizerReport(int pid, const std::string& output) {
    for (const char* mark : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"})
        if (output.find(mark) != std::string::npos) ADD_FAILURE() << "the service made a sanitizer report:\n" << output;
    const char* options = std::getenv("ASAN_OPTIONS");
    if (!options || pid <= 0) return;
    std::string_view all(options);
    auto at = all.find("log_path=");
    if (at == std::string_view::npos) return;
    // "log_path=" is 9 characters long and a colon ends the value: "a=1:log_path=/tmp/asan:b=2"
    // with pid 42 leads to "/tmp/asan.42". Without a colon the rest of the text is taken.
    auto value = all.substr(at + 9);
    value = value.substr(0, value.find(':'));
    const std::string path = std::string(value) + "." + std::to_string(pid);
    if (std::filesystem::exists(path))
        ADD_FAILURE() << "the service (pid " << pid << ") made a sanitizer report:\n" << readFile(path);
}

}  // namespace

ServiceProcess::ServiceProcess(TestDatabase& db, ServiceOptions opts) : db_(db), apiKey_(randomApiKey()) {
    workDir_ = makeTempDir();
    outputPath_ = workDir_ + "/output.log";
    auto envIt = opts.env.find("API_KEY");
    // buildEnv puts the test's own API_KEY over the random one, so token() has to seal with that
    // key too.
    if (envIt != opts.env.end()) apiKey_ = envIt->second;
    // A port that freePort() found free can be taken by any other socket on the machine before the service
    // binds it (the outgoing connections of the tests running beside this one draw from the same range): a
    // start that fails for that reason is tried again on another port.
    const bool portOfOurChoice = opts.args.empty();
    for (int attempt = 1;; ++attempt) {
        std::vector<std::string> args = {RUN_BINARY};
        if (portOfOurChoice) {
            port_ = freePort();
            args.insert(args.end(), {"serve", "--hostname", "127.0.0.1", "--port", std::to_string(port_)});
        } else {
            args.insert(args.end(), opts.args.begin(), opts.args.end());
            for (std::size_t i = 0; i + 1 < opts.args.size(); ++i)
                if (opts.args[i] == "--port" || opts.args[i] == "-p") port_ = std::stoi(opts.args[i + 1]);
                else if (opts.args[i] == "--bind" || opts.args[i] == "-b")
                    port_ = std::stoi(opts.args[i + 1].substr(opts.args[i + 1].rfind(':') + 1));
        }
        pid_ = spawn(args, buildEnv(&db_, apiKey_, opts.env), workDir_, outputPath_, nullptr);
        // Without the wait the process may still be starting or already be gone when the
        // constructor returns; waitExit() or stop() then tells how it ended.
        if (!opts.waitForBanner) return;
        if (waitForBanner()) return;
        // waitForBanner gives false in two cases: the process has exited and pid_ is -1, or the
        // time ran out and it still runs.
        if (pid_ > 0) break;  // still running, but not answering
        std::string out = output();
        const bool portTaken = out.find("Could not bind to 127.0.0.1:" + std::to_string(port_)) != std::string::npos &&
                               out.find("in use") != std::string::npos;
        if (portOfOurChoice && portTaken && attempt < 5) {
            // spawn opens the file for appending, so the failed attempt's messages would otherwise
            // stand before those of the next one.
            std::filesystem::remove(outputPath_);
            continue;
        }
        // No destructor runs for a constructor that throws, so the directory is removed here,
        // after the output has been read from it.
        std::error_code rmErr;
        std::filesystem::remove_all(workDir_, rmErr);
        throw std::runtime_error("the service exited during start-up (status " + std::to_string(exitStatus_) +
                                 "):\n" + out);
    }
    // The process is still running and no destructor will stop it, so it is killed and reaped
    // before its directory goes.
    stop(9);
    std::string out = output();
    std::error_code rmErr;
    std::filesystem::remove_all(workDir_, rmErr);
    throw std::runtime_error("the service did not answer within two minutes:\n" + out);
}

bool ServiceProcess::waitForBanner() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        int st = 0;
        // Looked at before each request, so a process that dies during start-up ends the wait at
        // once instead of after two minutes. Ready means a 200 from the address below, not a line
        // in the output.
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            exitStatus_ = decodeStatus(st);
            // Must come before pid_ is reset, since the name of a sanitizer's report file ends in
            // the pid.
            expectNoSanitizerReport(pid_, output());
            pid_ = -1;
            return false;
        }
        auto r = httpRequest("127.0.0.1", port_, "GET", "/api/v2.0");
        if (r.status == 200) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

ServiceProcess::~ServiceProcess() {
    // stop() reads the output file for its sanitizer check, so it has to run before the directory
    // is removed.
    if (pid_ > 0) stop(15);
    std::error_code ec;
    std::filesystem::remove_all(workDir_, ec);
}

HttpResult ServiceProcess::request(const std::string& method, const std::string& target, const std::string& body,
                                   const std::map<std::string, std::string>& headers) {
    return httpRequest("127.0.0.1", port_, method, target, body, headers);
}

// Sealed with the key this service was started with, then percent-encoded so that it can stand in
// a URL.
std::string ServiceProcess::token(const std::string& plain) const { return percentEncode(sealToken(plain, apiKey_)); }

std::string ServiceProcess::output() const { return readFile(outputPath_); }

int ServiceProcess::stop(int sig) {
    // Makes a second call harmless: it gives the known status again. Going on with -1 would be
    // wrong, since kill(-1, ...) signals every process the user may signal.
    if (pid_ <= 0) return exitStatus_;
    ::kill(pid_, sig);
    int st = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) break;
        // A process that has not ended 60 seconds after the signal is killed, which a test sees as
        // status 137 unless it had just exited by itself.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, 9);
            ::waitpid(pid_, &st, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    exitStatus_ = decodeStatus(st);
    expectNoSanitizerReport(pid_, output());
    pid_ = -1;
    return exitStatus_;
}

int ServiceProcess::waitExit(int seconds) {
    // Sends no signal, unlike stop(). A process that was reaped before gives its status again.
    if (pid_ <= 0) return exitStatus_;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            exitStatus_ = decodeStatus(st);
            expectNoSanitizerReport(pid_, output());
            pid_ = -1;
            return exitStatus_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running when the time is up: pid_ is kept, so stop() or the destructor can still end
    // it.
    return -1;
}

RunResult runService(TestDatabase* db, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                     const std::string& stdinText, const std::string& apiKey) {
    std::string dir = makeTempDir();
    std::string outPath = dir + "/output.log";
    std::vector<std::string> argv = {RUN_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // An empty `apiKey` means a random one. The address of `stdinText` is not null, so the child
    // reads from a pipe, and an empty text gives it end of file at once.
    int pid = spawn(argv, buildEnv(db, apiKey.empty() ? randomApiKey() : apiKey, env), dir, outPath, &stdinText);
    // The wait has no time limit, so `args` must name a command that ends by itself.
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Read after the process has ended and before its directory is removed, so the output is
    // complete.
    RunResult r{decodeStatus(st), readFile(outPath)};
    expectNoSanitizerReport(pid, r.output);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return r;
}

std::unique_ptr<TestDatabase> ServiceTest::db_;
std::unique_ptr<ServiceProcess> ServiceTest::svc_;

void ServiceTest::SetUpTestSuite() {
    // The service is started on this database and keeps a reference to it, so the database comes
    // first.
    db_ = std::make_unique<TestDatabase>("svc");
    svc_ = std::make_unique<ServiceProcess>(*db_);
}

void ServiceTest::TearDownTestSuite() {
    // The reverse of the set-up: the service stops using the database, and drops its reference,
    // before that goes.
    svc_.reset();
    db_.reset();
}

// Valid only between the suite's set-up and tear-down; outside that the pointers are null. Tests
// of a suite share both objects, so rows that one test leaves are there for the next.
ServiceProcess& ServiceTest::svc() { return *svc_; }
TestDatabase& ServiceTest::db() { return *db_; }

}  // namespace testsupport
