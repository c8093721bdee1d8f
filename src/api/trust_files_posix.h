#pragma once

#include "base/error.h"

namespace kelvora {

// Make sure the TLS trust files named by `file` (SSL_CERT_FILE) and `folders` (SSL_CERT_DIR, a list
// separated by colons) can be read without waiting: a FIFO or device there would hold the client up before
// its time limit applies. Either may be null. Only names that exist are examined; missing ones are the
// client's to report.
result<void> checkTrustFiles(const char* file, const char* folders);

}  // namespace kelvora
