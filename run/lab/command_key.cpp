/*
 * Makes and opens sealed texts laid out as the sender's public key, the nonce and the box, in one
 * base64 string. sealFor() writes that layout with a fresh key pair for each text;
 * CommandKey::open() cuts it at the same offsets and opens the box with the run's secret key. The
 * constructor and sealFor() both call startSodium() first, since libsodium must be initialised
 * before it makes keys.
 */
#include "run/lab/command_key.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sodium.h>
#include <vector>

namespace pasteurizer::lab {
namespace {

void startSodium() {
    static std::once_flag started;
    std::call_once(started, [] {
        // sodium_init() gives 1 when the library was already initialised, so a negative result
        // alone is a failure.
        if (sodium_init() < 0) {
            std::abort(); // no source of randomness: no key can be made
        }
    });
}

std::string base64(const unsigned char* bytes, std::size_t size) {
    // The length counts a terminating NUL: a 32-byte key takes 45 here, and 44 characters remain
    // after the cut below.
    std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

bool fromBase64(std::string_view text, std::vector<unsigned char>& bytes) {
    bytes.resize(text.size()); // base64 is longer than what it carries
    std::size_t size = 0;
    // With no characters to ignore and no end pointer, a space, a line break or anything after the
    // base64 makes the whole text fail.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    bytes.resize(size);
    return true;
}

} // namespace

CommandKey::CommandKey() {
    startSodium();
    crypto_box_keypair(m_public.data(), m_secret.data());
}

CommandKey::~CommandKey() {
    // A plain fill of an object about to die may be optimised away; sodium_memzero() is not.
    sodium_memzero(m_secret.data(), m_secret.size());
}

std::string CommandKey::publicText() const {
    return base64(m_public.data(), m_public.size());
}

Expected<std::string> CommandKey::open(std::string_view sealed) const {
    std::vector<unsigned char> bytes;
    constexpr std::size_t head = crypto_box_PUBLICKEYBYTES + crypto_box_NONCEBYTES;
    // The least that passes is 32 + 24 + 16 = 72 bytes, a box around an empty text. Without this
    // check the subtraction below would wrap around.
    if (!fromBase64(sealed, bytes) || bytes.size() < head + crypto_box_MACBYTES) {
        return Failure("\"sealed\" is not base64 of a sender's key, a nonce and a box");
    }
    std::string text(bytes.size() - head - crypto_box_MACBYTES, '\0');
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libsodium writes bytes
    auto* out = reinterpret_cast<unsigned char*>(text.data());
    // The box's tag is checked along with the decryption, so changed bytes end in the failure and
    // never come back as text.
    if (crypto_box_open_easy(out, bytes.data() + head, bytes.size() - head,
                             bytes.data() + crypto_box_PUBLICKEYBYTES, bytes.data(), m_secret.data()) != 0) {
        return Failure("the sealed command does not open with this run's key (sealed to another run's, or "
                       "changed on the way)");
    }
    return text;
}

std::string sealFor(std::string_view publicText, std::string_view text) {
    startSodium();
    std::vector<unsigned char> bench;
    if (!fromBase64(publicText, bench) || bench.size() != crypto_box_PUBLICKEYBYTES) {
        return {};
    }
    std::array<unsigned char, crypto_box_PUBLICKEYBYTES> senderPublic{};
    std::array<unsigned char, crypto_box_SECRETKEYBYTES> senderSecret{};
    crypto_box_keypair(senderPublic.data(), senderSecret.data());
    std::vector<unsigned char> out(crypto_box_PUBLICKEYBYTES + crypto_box_NONCEBYTES + crypto_box_MACBYTES +
                                   text.size());
    std::copy(senderPublic.begin(), senderPublic.end(), out.begin());
    unsigned char* nonce = out.data() + crypto_box_PUBLICKEYBYTES;
    randombytes_buf(nonce, crypto_box_NONCEBYTES);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): libsodium reads bytes
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const int sealed = crypto_box_easy(nonce + crypto_box_NONCEBYTES, in, text.size(), nonce, bench.data(),
                                       senderSecret.data());
    // Wiped before the result is looked at, so a failed seal leaves no secret behind either. The
    // receiver needs just the public half, which travels in the message.
    sodium_memzero(senderSecret.data(), senderSecret.size());
    return sealed == 0 ? base64(out.data(), out.size()) : std::string();
}

} // namespace pasteurizer::lab
