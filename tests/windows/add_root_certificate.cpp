// Adds the certificates of a PEM file to the current user's trusted root store, so that a
// program under test trusts a test CA made at test time. Usage: add_root_certificate.exe FILE.pem
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <vector>

// Returns 2 on wrong usage, 1 when a step fails or no certificate was added, and 0 otherwise. The
// file is read whole first, so a block may span two chunks.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: add_root_certificate FILE.pem\n");
        return 2;
    }
    std::FILE* file = _wfopen(argv[1], L"rb");
    if (file == nullptr) {
        std::fwprintf(stderr, L"add_root_certificate: cannot read %ls\n", argv[1]);
        return 1;
    }
    std::string pem;
    char chunk[4096];
    for (std::size_t count; (count = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        pem.append(chunk, count);
    }
    std::fclose(file);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) {
        std::fwprintf(stderr, L"add_root_certificate: cannot open the Root store (error %lu)\n", GetLastError());
        return 1;
    }
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----";
    int added = 0;
    // `at` moves to the END marker after each block, so the next search can't find the same BEGIN
    // again. Text between blocks is skipped.
    for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at)) {
        const std::size_t stop = pem.find(end, at);
        if (stop == std::string::npos) {
            break;
        }
        // Takes both markers along, as the header format below expects them. With BEGIN at 10 and
        // END at 900, the block is 900 + 25 - 10 = 915 characters long.
        const std::string block = pem.substr(at, stop + end.size() - at);
        DWORD size = 0;
        // With no buffer given, this call only reports the size needed; the second one decodes
        // into a buffer of that size.
        if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                                 &size, nullptr, nullptr) == 0) {
            break;
        }
        std::vector<BYTE> der(size);
        CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                             &size, nullptr, nullptr);
        // Replacing an existing entry lets the program run again with the same certificate without
        // failing, and it still counts as added. When this fails, certificates added earlier in
        // the loop stay in the store.
        if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr) == 0) {
            std::fwprintf(stderr, L"add_root_certificate: cannot add a certificate (error %lu)\n", GetLastError());
            CertCloseStore(store, 0);
            return 1;
        }
        ++added;
        at = stop;
    }
    CertCloseStore(store, 0);
    if (added == 0) {
        std::fwprintf(stderr, L"add_root_certificate: no certificate in %ls\n", argv[1]);
        return 1;
    }
    return 0;
}
