// hashtime [COST] [ROUNDS]: times one bcrypt hash at the given work factor, on one thread, the way a worker of
// the service's password pool computes it. COST defaults to BCRYPT_COST, else 12; ROUNDS (default 5) hashes are
// timed after one warm-up hash. Prints one machine-readable line:
//
//     hashtime cost=12 rounds=5 median_ms=231.402 min_ms=229.880 max_ms=236.011

#include "Framework/Core/Env.hpp"
#include "Framework/Crypto/Bcrypt.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool parseInt(const char* text, long lo, long hi, long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (!end || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // The service's own reading of the setting, so that both time the same work factor.
    long cost = static_cast<long>(fw::env::countSetting(fw::env::get("BCRYPT_COST"), 4, 31, 12));
    long rounds = 5;
    if (argc > 1 && !parseInt(argv[1], 4, 31, cost)) {
        std::fprintf(stderr, "usage: hashtime [COST 4..31] [ROUNDS 1..1000]\n");
        return 2;
    }
    if (argc > 2 && !parseInt(argv[2], 1, 1000, rounds)) {
        std::fprintf(stderr, "usage: hashtime [COST 4..31] [ROUNDS 1..1000]\n");
        return 2;
    }

    const std::string password = "secret";
    if (!fw::crypto::bcryptHash(password, static_cast<int>(cost))) {
        std::fprintf(stderr, "hashtime: bcrypt hashing failed at cost %ld\n", cost);
        return 1;
    }
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(rounds));
    for (long i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto hash = fw::crypto::bcryptHash(password, static_cast<int>(cost));
        auto t1 = std::chrono::steady_clock::now();
        if (!hash) {
            std::fprintf(stderr, "hashtime: bcrypt hashing failed at cost %ld\n", cost);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    double median = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
    std::printf("hashtime cost=%ld rounds=%ld median_ms=%.3f min_ms=%.3f max_ms=%.3f\n", cost, rounds, median,
                ms.front(), ms.back());
    return 0;
}
