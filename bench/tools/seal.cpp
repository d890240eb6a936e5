// seal <plaintext>...: prints one key token per argument, sealed under the key in API_KEY.

#include "../../Tests/Support/TokenSeal.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    const char* key = std::getenv("API_KEY");
    if (!key) {
        std::fprintf(stderr, "seal: API_KEY is not set\n");
        return 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: seal <plaintext>...\n");
        return 2;
    }
    try {
        for (int i = 1; i < argc; ++i) std::cout << sealToken(argv[i], key) << '\n';
    } catch (const std::exception& e) {
        std::fprintf(stderr, "seal: %s\n", e.what());
        return 1;
    }
    return 0;
}
