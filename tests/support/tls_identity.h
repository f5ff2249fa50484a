// The TLS identities of the tests' servers (Linux, OpenSSL): a server certificate for 127.0.0.1,
// 127.0.0.2, ::1 and localhost, issued by the tests' own authority or by one nobody trusts.
#pragma once

namespace qv::test {

// A new OpenSSL server context (SSL_CTX*) with the certificate of the trusted or the untrusted
// authority, or an expired one; the caller frees it with SSL_CTX_free.
void* new_test_tls_context(bool trusted, bool expired = false);

}  // namespace qv::test
