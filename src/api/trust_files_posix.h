#pragma once

#include "base/error.h"

namespace kelvora {

// Make sure the TLS trust files named by `file` (SSL_CERT_FILE) and `folders` (SSL_CERT_DIR, a list
// separated by colons) can be read without waiting: a FIFO or device there would hold the client up before
// its time limit applies. Either may be null. Only names that exist are examined; missing ones are the
// client's to report.
result<void> checkTrustFiles(const char* file, const char* folders);

// Tell whether any folder of `folders` (a list separated by colons) holds a name OpenSSL looks certificates up by
// (a subject hash, a dot and a number), so that it can serve a chain's issuers without a bundle.
bool holdsHashedNames(const char* folders);

}  // namespace kelvora
