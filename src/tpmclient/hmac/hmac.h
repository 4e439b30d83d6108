#pragma once
// Request signing for the password manager's REST interface.
//
// Every request carries the API public key, the time of signing and an
// HMAC-SHA256 over the signed path, that time and the body, keyed with the API
// private key's text.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/secret.h"
#include "https/client.h"

namespace gw::tpmclient::hmac {

// HMAC-SHA256 of `message` keyed with the bytes of `key`, as 64 lower-case
// hexadecimal digits.
Result<std::string> getHmac(const Secret& key, std::string_view message);

// The part of the URL's path that is signed: the path with its per-cent
// escapes resolved, without everything up to and including the last
// "/index.php/". A path without "/index.php/" is signed whole.
Result<std::string> signedPath(std::string_view url);

// Signs `request` with the current time: sets X-Public-Key, X-Request-Hash,
// X-Request-Timestamp and Content-Type (replacing earlier values).
Status SetHMACHeader(https::Request& request, std::string_view publicKey, const Secret& privateKey);
// The same with a given time (seconds since 1970-01-01 00:00:00 UTC).
Status SetHMACHeader(https::Request& request, std::string_view publicKey, const Secret& privateKey,
                     std::int64_t timestamp);

}  // namespace gw::tpmclient::hmac
