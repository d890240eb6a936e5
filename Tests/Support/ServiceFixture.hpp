#pragma once
// Black-box test support: runs the real service binary against a database of its own and talks HTTP to it.
//
//   class LevelsTest : public testsupport::ServiceTest {};   // one service per test suite
//   TEST_F(LevelsTest, Lists) {
//       auto r = svc().get("/api/v2.0/levels");
//       EXPECT_EQ(r.status, 200);
//       auto json = r.json();                                  // boost::json::value
//       svc().sql().query("SELECT ...");                        // direct SQL on the service's database
//       svc().get("/api/v2.0/levels/" + svc().token("1"));     // sealed, percent-encoded key token
//   }

#include "Support/TestDatabase.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct HttpResult {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    // The parsed body (parsed once and kept, so `for (auto& x : r.json().as_array())` is safe); fails the
    // test when the body is not JSON.
    const boost::json::value& json() const;
    std::string header(const std::string& lowerName) const;
    bool hasHeader(const std::string& lowerName) const { return headers.count(lowerName) != 0; }

private:
    mutable std::optional<boost::json::value> parsed_;
};

// Sends one request over a fresh connection and reads the answer (empty status 0 on connection failure).
HttpResult httpRequest(const std::string& host, int port, const std::string& method, const std::string& target,
                       const std::string& body = "", const std::map<std::string, std::string>& headers = {});

// Percent-encodes a path segment (everything but unreserved characters).
std::string percentEncode(const std::string& s);

// A fresh base64 32-byte AES key.
std::string randomApiKey();

struct ServiceOptions {
    std::vector<std::string> args;                 // after the binary; default: serve on a free port
    std::map<std::string, std::string> env;        // extra environment (wins over the defaults below)
    bool waitForBanner = true;
};

class ServiceProcess {
public:
    // Starts `Run serve --hostname 127.0.0.1 --port <free>` in a temporary working directory with
    // DATABASE_* naming `db` and a fresh API_KEY.
    ServiceProcess(TestDatabase& db, ServiceOptions opts = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    HttpResult request(const std::string& method, const std::string& target, const std::string& body = "",
                       const std::map<std::string, std::string>& headers = {});
    HttpResult get(const std::string& target) { return request("GET", target); }
    HttpResult post(const std::string& target, const std::string& body) { return request("POST", target, body); }
    HttpResult del(const std::string& target) { return request("DELETE", target); }

    // A key token for the plain text, sealed with the service's key and percent-encoded for a path.
    std::string token(const std::string& plain) const;
    const std::string& apiKey() const { return apiKey_; }
    int port() const { return port_; }
    SqlConnection& sql() { return db_.sql(); }
    TestDatabase& database() { return db_; }

    // Everything the process wrote to stdout and stderr so far.
    std::string output() const;
    // Sends the signal and waits for the exit; returns the exit status (or 128+signal).
    int stop(int sig = 15);
    bool running() const { return pid_ > 0; }
    // Waits for the process to exit by itself (returns its status, or -1 after `seconds`).
    int waitExit(int seconds);

    // Until the banner answers: true then; false when the process exited (pid_ is then -1) or after two
    // minutes. For a service started with `waitForBanner = false`.
    bool waitForBanner();

private:
    TestDatabase& db_;
    std::string apiKey_;
    std::string workDir_;
    std::string outputPath_;
    int port_ = 0;
    int pid_ = -1;
    int exitStatus_ = -1;
};

// Runs the service binary to completion (for commands such as "routes" or "migrate", or failing starts):
// returns exit status and combined output. `stdinText` is fed to its standard input (then closed).
struct RunResult {
    int status = -1;
    std::string output;
};
RunResult runService(TestDatabase* db, const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                     const std::string& stdinText = "", const std::string& apiKey = "");

int freePort();

// A fresh directory of its own under the system's temporary directory, named "<prefix>-XXXXXX".
std::string makeTempDir(const std::string& prefix = "halvorn-test");

// Base for black-box test suites: one database and one running service shared by the suite's tests.
class ServiceTest : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static ServiceProcess& svc();
    static TestDatabase& db();

private:
    static std::unique_ptr<TestDatabase> db_;
    static std::unique_ptr<ServiceProcess> svc_;
};

}  // namespace testsupport
