#pragma once

#include "run/expected.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace pasteurizer::lab {

/// The key the instructor seals a bench's faults to: a key pair (X25519) made afresh for each run and
/// kept in this run's memory only. Its public half goes to the broker; the lab page seals a command to
/// it (NaCl's box: an X25519 key pair of the sender's own, a nonce, XSalsa20 and Poly1305), so that
/// the bench's user name and password, which its student can read, do not open it.
class CommandKey {
public:
    static constexpr std::size_t keyBytes = 32;

    /// A fresh key pair.
    CommandKey();
    ~CommandKey();
    CommandKey(const CommandKey&) = delete;
    CommandKey& operator=(const CommandKey&) = delete;

    /// The public half in base64, for the bench's key topic.
    [[nodiscard]] std::string publicText() const;
    /// Opens a sealed command: base64 of the sender's public key (32 bytes), the nonce (24 bytes) and the
    /// box; the command's text, or why it cannot be opened.
    [[nodiscard]] Expected<std::string> open(std::string_view sealed) const;

private:
    std::array<unsigned char, keyBytes> m_public{};
    std::array<unsigned char, keyBytes> m_secret{};
};

/// Seals `text` to the bench whose public key is `publicText` (base64), as the lab page does; empty when
/// the key is not one. For tests and tools: the instructor's side.
std::string sealFor(std::string_view publicText, std::string_view text);

} // namespace pasteurizer::lab
