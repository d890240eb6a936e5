/*
 * Runs CustomCrypto::DecryptString on tokens built by sealToken and pins down when it returns the
 * text and when it throws CryptoError::badRequest(). A token is the Base64 text of a box: 12 bytes
 * of nonce, the ciphertext, 16 bytes of tag. The tests seal a text, change the token, the box or
 * the key setting, and decrypt. The key travels through the environment and log lines through
 * stdout, both shared by the whole process, so the fixture saves and restores what it changes, and
 * these tests cannot run side by side in one process.
 */
#include "App/Controllers/GlobalFunctions/EncryptionController/CustomCrypto.hpp"
#include "Framework/Core/Log.hpp"
#include "Support/TokenSeal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

// 44 Base64 characters with one fill character decode to 32 bytes, so this key selects AES-256.
// The next two constants give 16 and 24 bytes for the other AES sizes, and the last one is a
// second 32-byte key that differs in content but not in length.
constexpr const char* kDeployedKey = "Hs4Nq8Vw2Lx6Zc0Rt5Ym9Pb3Kd7Ge1Ja6Uf2Wn8QeIo=";
const std::string kKey16 = base64Encode("0123456789abcdef");
const std::string kKey24 = base64Encode("0123456789abcdefghijklmn");
const std::string kOtherKey32 = base64Encode("an entirely different 32-byte ke");

// Sets API_KEY for one test and puts back whatever the process had before.
class CustomCryptoTest : public ::testing::Test {
protected:
    // The old values are saved before anything is overwritten. The level is set to Info so that
    // the tests on log output do not depend on the level the process started with.
    void SetUp() override {
        if (const char* k = std::getenv("API_KEY")) saved_ = k;
        savedLevel_ = fw::log::requestLogger().level();
        fw::log::requestLogger().setLevel(fw::log::Level::Info);
        setKey(kDeployedKey);
    }
    void TearDown() override {
        if (saved_)
            ::setenv("API_KEY", saved_->c_str(), 1);
        else
            ::unsetenv("API_KEY");
        fw::log::requestLogger().setLevel(savedLevel_);
    }
    static void setKey(const std::string& k) { ASSERT_EQ(::setenv("API_KEY", k.c_str(), 1), 0); }

    // True means that the call threw a CryptoError equal to badRequest(). Another exception type
    // is not caught here and ends the test as a failure, and a CryptoError with a different value
    // is reported by the EXPECT although the result is still true.
    static bool fails(std::string_view token) {
        try {
            CustomCrypto::DecryptString(token);
            return false;
        } catch (const CryptoError& e) {
            EXPECT_EQ(e, CryptoError::badRequest());
            return true;
        }
    }

private:
    // Empty means that API_KEY was not set at all, which TearDown restores with unsetenv; a
    // variable set to an empty text is kept as such.
    std::optional<std::string> saved_;
    fw::log::Level savedLevel_ = fw::log::Level::Info;
};

TEST(CryptoErrorTest, ValuesCompareEqualAndHashAlike) {
    CryptoError a = CryptoError::badRequest(), b = CryptoError::badRequest();
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<CryptoError>{}(a), std::hash<CryptoError>{}(b));
    // The set drops the second value only if hash and equality agree, which is what makes the size
    // 1.
    EXPECT_EQ(std::unordered_set<CryptoError>({a, b}).size(), 1u);
}

TEST_F(CustomCryptoTest, DeployedKeyOpensTheIdToken) {
    EXPECT_EQ(CustomCrypto::DecryptString(sealToken("42", kDeployedKey)), "42");
}

TEST_F(CustomCryptoTest, EveryAesKeySizeOpensItsOwnTokens) {
    for (const std::string& key : {kKey16, kKey24, std::string(kDeployedKey)}) {
        SCOPED_TRACE(key);
        setKey(key);
        EXPECT_EQ(CustomCrypto::DecryptString(sealToken("jdoe:s3cr3t", key)), "jdoe:s3cr3t");
    }
}

TEST_F(CustomCryptoTest, PlainTextComesBackByteForByte) {
    // Multi-byte UTF-8, an embedded NUL and a text longer than one AES block all survive unchanged.
    const std::string texts[] = {"", "7", "-9223372036854775808", "Zoë:Grüße €𝄞", std::string("a\0b", 3),
                                 std::string(1000, 'x')};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.size());
        EXPECT_EQ(CustomCrypto::DecryptString(sealToken(t, kDeployedKey)), t);
    }
}

TEST_F(CustomCryptoTest, SameTokenAndKeyAlwaysGiveSameText) {
    std::string token = sealToken("123", kDeployedKey);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(CustomCrypto::DecryptString(token), "123");
}

TEST_F(CustomCryptoTest, BoxOfExactlyTwentyEightBytesIsTheEmptyText) {
    std::string token = sealToken("", kDeployedKey);
    // An empty text leaves no ciphertext, so the box is 12 bytes of nonce plus 16 of tag. This is
    // the smallest box that can open.
    ASSERT_EQ(base64Decode(token).size(), 28u);
    EXPECT_EQ(CustomCrypto::DecryptString(token), "");
}

TEST_F(CustomCryptoTest, BoxesTooShortToHoldNonceAndTagFail) {
    std::string box = base64Decode(sealToken("", kDeployedKey));
    // Nothing, a single byte, a nonce without tag, as many bytes as a tag, and one byte less than
    // the minimum of 28.
    for (std::size_t n : {0u, 1u, 12u, 16u, 27u}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(fails(base64Encode(box.substr(0, n))));
    }
}

TEST_F(CustomCryptoTest, AnyChangedByteFailsAuthentication) {
    const std::string box = base64Decode(sealToken("4711", kDeployedKey));
    // 12 + 4 + 16 = 32: the four digits lie at offsets 12 to 15 and the tag at 16 to 31. The
    // offsets below rely on this layout.
    ASSERT_EQ(box.size(), 32u);
    struct Where {
        const char* part;
        std::size_t offset;
    };
    for (Where w : {Where{"nonce first", 0}, Where{"nonce last", 11}, Where{"ciphertext", 12},
                    Where{"ciphertext last", 15}, Where{"tag first", 16}, Where{"tag last", 31}}) {
        SCOPED_TRACE(w.part);
        std::string tampered = box;
        // XOR with 1 flips one bit, so the byte is certain to differ whatever random value it had.
        tampered[w.offset] = static_cast<char>(tampered[w.offset] ^ 0x01);
        EXPECT_TRUE(fails(base64Encode(tampered)));
    }
    // The untouched box still opens, so the failures above come from the changed byte and not from
    // decoding and encoding the box again.
    EXPECT_EQ(CustomCrypto::DecryptString(base64Encode(box)), "4711");
}

TEST_F(CustomCryptoTest, TokenSealedUnderAnotherKeyFails) {
    EXPECT_TRUE(fails(sealToken("42", kOtherKey32)));
    // Same key bytes in a shorter key: AES-128 under the first 16 bytes of the deployed key.
    std::string prefix16 = base64Encode(base64Decode(kDeployedKey).substr(0, 16));
    EXPECT_TRUE(fails(sealToken("42", prefix16)));
}

TEST_F(CustomCryptoTest, TokenTextThatIsNotStrictBase64Fails) {
    const std::string good = sealToken("4711", kDeployedKey);  // 32 bytes: 44 characters, one "=" at the end
    ASSERT_EQ(good.size(), 44u);
    ASSERT_EQ(good.back(), '=');
    const std::string body = good.substr(0, 43);
    struct Case {
        const char* what;
        std::string token;
    };
    // Most rows keep the length at 44, a multiple of four, so that a length check alone cannot
    // refuse them: the line break inside, for example, is 20 + 2 + 22 characters. A decoder that
    // skips blanks or accepts the URL-safe alphabet would let some of these through.
    const Case cases[] = {
        {"blank inside", good.substr(0, 20) + " " + good.substr(20)},
        {"blanks replacing one group", good.substr(0, 40) + "    "},
        {"trailing line break", good + "\n"},
        {"line break inside", good.substr(0, 20) + "\r\n" + good.substr(20, 22)},
        {"character outside the alphabet", "*" + good.substr(1)},
        {"URL-safe letters", std::string(40, '-') + "____"},
        {"length not a multiple of four", body},
        {"fill in the middle", good.substr(0, 2) + "==" + good.substr(4)},
        {"three fill characters", good.substr(0, 41) + "==="},
        {"letter after the fill", good.substr(0, 42) + "=A"},
        {"percent-encoded slash left in", "%2F" + good.substr(3)},
        {"empty text", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(fails(c.token));
    }
    EXPECT_EQ(CustomCrypto::DecryptString(good), "4711");
}

TEST_F(CustomCryptoTest, PlainTextThatIsNotUtf8Fails) {
    // These texts are sealed under the right key, so the tag matches and the refusal can only come
    // from the check of the decrypted bytes.
    const char* texts[] = {
        "\xff",              // never a UTF-8 byte
        "42\x80",            // stray continuation byte
        "\xc3",              // sequence cut short
        "\xc0\xaf",          // overlong "/"
        "\xe0\x80\xaf",      // overlong three-byte form
        "\xed\xa0\x80",      // UTF-16 surrogate
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xf8\x88\x80\x80\x80",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(::testing::PrintToString(std::string(t)));
        EXPECT_TRUE(fails(sealToken(t, kDeployedKey)));
    }
}

TEST_F(CustomCryptoTest, UnusableKeySettingMakesEveryTokenFail) {
    const std::string token = sealToken("42", kDeployedKey);
    std::string key20 = base64Encode("twenty bytes of key.");
    ASSERT_EQ(base64Decode(key20).size(), 20u);
    // These settings are no usable AES key: 20 bytes decode well but fit no key size, the empty
    // text gives no bytes, and 64 bytes are too many. Cutting or padding a key to fit would be a
    // change of behaviour.
    for (const std::string& key : {key20, std::string(""), base64Encode(std::string(64, 'k'))}) {
        SCOPED_TRACE(key);
        setKey(key);
        EXPECT_TRUE(fails(token));
        EXPECT_TRUE(fails(sealToken("42", kKey16)));
    }
    ::unsetenv("API_KEY");
    EXPECT_TRUE(fails(token));
    // The key is read on every call, so a corrected setting works at once.
    setKey(kDeployedKey);
    EXPECT_EQ(CustomCrypto::DecryptString(token), "42");
}

TEST_F(CustomCryptoTest, KeyThatIsNotBase64IsLoggedOnEveryCallAndNeverShown) {
    const std::string token = sealToken("42", kDeployedKey);
    // Plain words, a good key followed by a line break, and a good key without its fill character,
    // which leaves 43 characters.
    const std::string badKeys[] = {"not base64 at all!", std::string(kDeployedKey) + "\n",
                                   std::string(kDeployedKey).substr(0, 43)};
    for (const std::string& key : badKeys) {
        SCOPED_TRACE(key);
        setKey(key);
        ::testing::internal::CaptureStdout();
        bool first = fails(token);
        bool second = fails(token);
        std::string out = ::testing::internal::GetCapturedStdout();
        // Checked after the capture has ended, so that a failure message reaches the console and
        // not the captured text.
        EXPECT_TRUE(first);
        EXPECT_TRUE(second);
        std::size_t count = 0;
        for (std::size_t p = out.find("Invalid Base64 key data"); p != std::string::npos;
             p = out.find("Invalid Base64 key data", p + 1))
            ++count;
        // Two calls must give two lines; a message logged once per process or per key would give
        // fewer.
        EXPECT_EQ(count, 2u) << out;
        EXPECT_NE(out.find("ERROR"), std::string::npos) << out;
        EXPECT_EQ(out.find(key.substr(0, 12)), std::string::npos) << out;
        EXPECT_EQ(out.find(token), std::string::npos) << out;
    }
}

TEST_F(CustomCryptoTest, SuccessAndOrdinaryFailuresWriteNothing) {
    const std::string token = sealToken("secret-plain", kDeployedKey);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(CustomCrypto::DecryptString(token), "secret-plain");
    EXPECT_TRUE(fails(token.substr(1)));
    EXPECT_TRUE(fails(sealToken("x", kOtherKey32)));
    // This key is valid Base64 of the wrong size, which counts as an ordinary failure and is not
    // logged, unlike a key that cannot be decoded.
    setKey(base64Encode("twenty bytes of key."));
    EXPECT_TRUE(fails(token));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(CustomCryptoTest, ConcurrentCallsEachGetTheirOwnText) {
    // Mixed key sizes and failures across threads would expose any state shared between calls.
    constexpr int kThreads = 8, kCalls = 200;
    std::vector<std::string> tokens;
    for (int i = 0; i < kThreads; ++i) tokens.push_back(sealToken(std::to_string(i), kDeployedKey));
    const std::string bad = sealToken("x", kOtherKey32);
    // One slot for each thread: a thread writes its own element alone, so no lock is needed, and
    // the slots are read after the joins.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                try {
                    if (CustomCrypto::DecryptString(tokens[t]) != std::to_string(t)) ++wrong[t];
                } catch (const CryptoError&) {
                    ++wrong[t];
                }
                try {
                    CustomCrypto::DecryptString(bad);
                    // Reached only if the token sealed under the other key opened, which counts as
                    // wrong.
                    ++wrong[t];
                } catch (const CryptoError&) {
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
