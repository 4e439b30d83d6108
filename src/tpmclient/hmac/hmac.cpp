/*
 * Signs password-manager requests: the URL is cut to its signed path (escapes resolved, everything
 * through the last "/index.php/" dropped), the decimal timestamp and the body are appended, and
 * the HMAC-SHA256 of that goes into the headers with the public key and the time.
 */
#include "tpmclient/hmac/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>

#include "common/format.h"
#include "common/wiping.h"

namespace gw::tpmclient::hmac {
namespace {

// Returns -1 for any non-hex character, which signedPath reports as an invalid escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of an absolute URL, still escaped: after "scheme://authority", up to
// the query or fragment.
std::string_view rawPath(std::string_view url) {
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        url.remove_prefix(scheme + 3);
        const auto pathStart = url.find_first_of("/?#");
        url.remove_prefix(pathStart == std::string_view::npos ? url.size() : pathStart);
    }
    return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

Result<std::string> getHmac(const Secret& key, std::string_view message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const auto k = key.reveal();
    if (HMAC(EVP_sha256(), k.data(), static_cast<int>(k.size()), reinterpret_cast<const unsigned char*>(message.data()),
             message.size(), digest, &length) == nullptr) {
        return Error("cannot compute the request signature (HMAC-SHA256)");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0f];
    }
    // The raw digest bytes are cleared from the stack once they are encoded.
    WipeBytes(digest, sizeof digest);
    return hex;
}

Result<std::string> signedPath(std::string_view url) {
    const std::string_view raw = rawPath(url);
    std::string path;
    path.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            path += raw[i];
            continue;
        }
        // An escape needs two hex digits after the "%": "%2F" becomes '/' (2*16+15 = 47), while
        // "%4" at the end or "%G1" gives the error, quoting up to three characters from the "%".
        const int hi = i + 2 < raw.size() ? hexValue(raw[i + 1]) : -1;
        const int lo = i + 2 < raw.size() ? hexValue(raw[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            return Error(Sprintf("invalid URL escape %q", std::string(raw.substr(i, 3))));
        }
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    constexpr std::string_view marker = "/index.php/";
    // Escapes are resolved before the search and rfind finds the last marker, so
    // "/x/index.php/api/index.php/v5" is signed as "v5".
    if (const auto at = path.rfind(marker); at != std::string::npos) path.erase(0, at + marker.size());
    return path;
}

Status SetHMACHeader(https::Request& request, std::string_view publicKey, const Secret& privateKey) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return SetHMACHeader(request, publicKey, privateKey, now.count());
}

Status SetHMACHeader(https::Request& request, std::string_view publicKey, const Secret& privateKey,
                     std::int64_t timestamp) {
    auto path = signedPath(request.url);
    if (!path) return path.error();
    const std::string time = std::to_string(timestamp);
    // Path, time and body are joined without separators, so the server must concatenate the same
    // three texts.
    auto hash = getHmac(privateKey, *path + time + request.body);
    if (!hash) return hash.error();
    request.headers.set("X-Public-Key", std::string(publicKey));
    request.headers.set("X-Request-Hash", *hash);
    request.headers.set("X-Request-Timestamp", time);
    request.headers.set("Content-Type", "application/json; charset=utf-8");
    return {};
}

}  // namespace gw::tpmclient::hmac
