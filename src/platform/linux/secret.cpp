// The per-user key lives in $XDG_CONFIG_HOME/quorvale-vi-tools/secret.key (~/.config without
// XDG_CONFIG_HOME): 32 random bytes, mode 0600, in a folder of mode 0700. It is never copied with
// a portable settings folder, so a settings file taken to another user or machine loses the key.
#include "platform/secret.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/file.h"

namespace qv::platform {
namespace fs = std::filesystem;
namespace {

// The key file must hold exactly this many bytes, which is also the key length AES-256 takes.
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Both directions feed these bytes into the tag, but they are not stored with the value. Changing
// the text makes every value protected before fail to open.
constexpr std::string_view kAad = "quorvale-vi-tools secret v1";

using Key = std::array<unsigned char, kKeySize>;

Result<fs::path> key_file_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // An unset, empty or relative XDG_CONFIG_HOME falls through to HOME.
    if (xdg && *xdg && fs::path(xdg).is_absolute()) {
        base = path_from_utf8(xdg);
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return Error("no folder for the per-user key (HOME is not set)");
        base = path_from_utf8(home) / ".config";
    }
    return base / "quorvale-vi-tools" / "secret.key";
}

// Owns one descriptor and closes it at scope end, so early returns don't leak it. Copying is
// deleted because two owners would close the same number twice. A negative value stands for a
// failed open and is left alone.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A read may deliver less than asked, so the loop goes on from where it stopped: after 20 of 32
// bytes it asks for 12 more at out + 20. A signal only repeats the call; end of file before n
// bytes is an error.
Status read_exact(int fd, unsigned char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(fd, out + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return os_error(errno);
        if (r == 0) return Error("the per-user key file is too short");
        done += static_cast<std::size_t>(r);
    }
    return {};
}

Status write_exact(int fd, const unsigned char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::write(fd, data + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return os_error(errno);
        done += static_cast<std::size_t>(r);
    }
    return {};
}

// Reads an existing key file; nullopt when there is none.
Result<std::optional<Key>> read_key(const fs::path& file) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
    Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        // Only a missing file counts as "no key". Any other failure stays an error, so user_key
        // doesn't go on to create a key because an existing one could not be opened.
        if (errno == ENOENT) return std::optional<Key>();
        return os_error(errno);
    }
    struct stat st {};
    // The checks ask the open descriptor, not the path, so they describe the same file that is
    // read below.
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return Error("the per-user key file is not a regular file");
    if (st.st_uid != ::geteuid()) return Error("the per-user key file belongs to another user");
    // Catches a file that is too long as well, which read_exact would not notice.
    if (st.st_size != static_cast<off_t>(kKeySize)) return Error("the per-user key file has the wrong size");
    // Keep it private even if someone widened its mode.
    if ((st.st_mode & 077) != 0) ::fchmod(fd.get(), S_IRUSR | S_IWUSR);
    Key key{};
    QV_TRY(read_exact(fd.get(), key.data(), key.size()));
    return std::optional<Key>(key);
}

// Writes a fresh random key under a temporary name, then links it into place, so that two
// processes that start at once agree on one key.
Result<Key> create_key(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return error_from(ec);
    ::chmod(file.parent_path().c_str(), S_IRWXU);
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return Error("no random bytes for the per-user key");
    fs::path tmp = file;
    // The process id keeps two processes off each other's temporary file. A leftover of that name
    // is removed first, since O_EXCL would refuse it.
    tmp += ".tmp-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    {
        Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR));
        if (fd.get() < 0) return os_error(errno);
        Status st = write_exact(fd.get(), key.data(), key.size());
        // The bytes are flushed before the file gets its final name, so that name should not lead
        // to a half-written key after a crash.
        if (st.ok() && ::fsync(fd.get()) != 0) st = os_error(errno);
        if (!st.ok()) {
            ::unlink(tmp.c_str());
            return std::move(st).error();
        }
    }
    // link fails with EEXIST where rename would replace the file, so a key already in use is never
    // overwritten.
    int linked = ::link(tmp.c_str(), file.c_str());
    // Saved at once, because the unlink below can change errno.
    int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        if (link_errno != EEXIST) return os_error(link_errno);
        // Another process was first: its key is the one to use, and the key made here is dropped.
        QV_ASSIGN_OR_RETURN(std::optional<Key> existing, read_key(file));
        if (!existing) return Error("the per-user key file vanished");
        return *existing;
    }
    return key;
}

// Held over the whole look-up and creation, because threads of one process would share the same
// temporary name.
std::mutex g_key_mutex;

// protect_secret passes true and makes the key on first use. unprotect_secret passes false, since
// a fresh key could not open a value made with another one.
Result<Key> user_key(bool create) {
    std::lock_guard lock(g_key_mutex);
    QV_ASSIGN_OR_RETURN(fs::path file, key_file_path());
    QV_ASSIGN_OR_RETURN(std::optional<Key> key, read_key(file).context("read the per-user key " + path_text(file)));
    if (key) return *key;
    if (!create) return Error("there is no per-user key on this machine");
    return create_key(file).context("create the per-user key " + path_text(file));
}

// ctx may be null when allocation fails, so users test it first; freeing null is harmless.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

std::string base64_encode(const std::vector<unsigned char>& data) {
    // Every started group of 3 bytes becomes 4 characters: 28 bytes give 4 * 10 = 40. The extra
    // byte takes the terminating zero that EVP_EncodeBlock writes, and the resize drops it again.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // EVP_DecodeBlock tolerates white space at the ends, which would upset the padding count
    // below, so it is refused here.
    for (char c : text) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '/' || c == '=';
        if (!ok) return std::nullopt;
    }
    std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: 40 characters ending in "==" give 30, and
    // taking off 2 restores the original 28.
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') ++pad;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

}  // namespace

Result<std::string> protect_secret(std::string_view plain) {
    QV_ASSIGN_OR_RETURN(Key key, user_key(true));
    // The layout is nonce, ciphertext, tag, and unprotect_secret cuts at the same offsets. A
    // 5-byte secret takes 12 + 5 + 16 = 33 bytes, or 44 characters of base64.
    std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
    unsigned char* nonce = out.data();
    unsigned char* body = out.data() + kNonceSize;
    unsigned char* tag = body + plain.size();
    // GCM must not see the same nonce twice under one key, so each call draws a new one.
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return Error("no random bytes for the nonce");
    CipherCtx c;
    int len = 0;
    // The order matters: the update without an output buffer adds kAad, the next encrypts, and the
    // tag can be fetched only after the final step.
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                                static_cast<int>(kAad.size())) == 1 &&
              EVP_EncryptUpdate(c.ctx, body, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(c.ctx, body + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
    // Comes before the test of ok, so this copy of the key is wiped on failure too.
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) return Error("encryption failed");
    return base64_encode(out);
}

Result<std::string> unprotect_secret(std::string_view protected_text) {
    auto data = base64_decode(protected_text);
    // 28 bytes is the least possible, nonce and tag around an empty secret; the check also keeps
    // body_size from wrapping below zero.
    if (!data || data->size() < kNonceSize + kTagSize) return Error("the protected value is damaged");
    QV_ASSIGN_OR_RETURN(Key key, user_key(false));
    const unsigned char* nonce = data->data();
    const unsigned char* body = data->data() + kNonceSize;
    std::size_t body_size = data->size() - kNonceSize - kTagSize;
    std::vector<unsigned char> tag(body + body_size, body + body_size + kTagSize);
    std::string plain(body_size, '\0');
    CipherCtx c;
    int len = 0;
    // The tag has to be set before the final step, which compares it. A different key, other kAad
    // bytes or a changed value all fail there.
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kAad.data()),
                                static_cast<int>(kAad.size())) == 1 &&
              EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, body,
                                static_cast<int>(body_size)) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) {
        // Decryption has filled plain before the tag is checked, so the unverified text is wiped
        // and not returned.
        OPENSSL_cleanse(plain.data(), plain.size());
        return Error("the protected value cannot be turned back for this user");
    }
    return plain;
}

}  // namespace qv::platform
