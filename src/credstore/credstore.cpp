/*
 * Passwords and short texts are encrypted here under keys derived from the machine id and, in the
 * current scheme, a random per-user secret. Writing and reading share one path: machineID and
 * userSecret feed keyMaterial, deriveKey turns that material and a fresh salt into an AES key, and
 * seal or unseal does the encryption with the label bound in. Store wraps the result in a binary
 * envelope that it replaces as a whole under its mutex, while TextSealer returns it as prefixed
 * base64 and touches no file but the secret. Sealing may create the per-user secret; opening does
 * not, so a missing secret means the data cannot be opened here.
 */
#include "credstore/credstore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include <boost/describe.hpp>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "platform/machine_id.hpp"
#include "platform/process.hpp"
#include "util/json.hpp"
#include "util/fileio.hpp"
#include "util/syserr.hpp"
#include "util/timefmt.hpp"

namespace vorq::credstore {

namespace fs = std::filesystem;

namespace {

// Written after the magic and compared by Load, which refuses any other value. Raising it makes
// existing files unreadable unless Load learns to accept both.
constexpr unsigned char kEnvelopeVersion = 1;
// The salt and nonce lengths are each stored as one byte, so they must stay below 256. Load also
// uses literal offsets built from them: 36 is 3 + 32 + 1 and 48 is 36 + 12, so a changed length
// needs those changed as well.
constexpr std::size_t kSaltLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;
constexpr std::size_t kKeyLen = 32;

using Bytes = std::vector<unsigned char>;

// Wipes secret bytes when they go out of scope.
template <class T>
struct Wipe {
  // A reference, not a copy: the guard must be declared after the buffer it watches, so that it is
  // destroyed first and the bytes still exist when they are overwritten.
  T& buf;
  ~Wipe() {
    // The size is read at destruction, so a buffer that has grown meanwhile is wiped at its
    // current length, and one that was moved from and left empty is skipped.
    if (!buf.empty()) OPENSSL_cleanse(buf.data(), buf.size());
  }
};

// The plaintext inside a credential file. The member names serve as the JSON keys, so renaming one
// changes the stored format.
struct Record {
  std::string password;
  std::string createdAt;
};
BOOST_DESCRIBE_STRUCT(Record, (), (password, createdAt))
VORQ_JSON_OMIT_EMPTY(Record, "createdAt")

util::Error sslError(std::string_view what) {
  // Takes the earliest entry of this thread's OpenSSL error queue, usually the root cause. The
  // remaining entries are dropped below so that a later, unrelated failure does not report them.
  const unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return util::Error(std::string(what) + buf);
}

util::Error wrap(std::string_view context, const util::Error& inner) { return inner.wrap(context); }



// HKDF-SHA256 over the key material, giving 32 bytes. The salt must point to kSaltLen readable
// bytes, as no length is passed. The label goes in as the info input, so the same material and
// salt under another label give an unrelated key.
util::Result<Bytes> deriveKey(std::string_view ikm, const unsigned char* salt, std::string_view label) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  if (ctx == nullptr) return std::unexpected(sslError("credstore: hkdf: "));
  Bytes key(kKeyLen);
  // In and out: the room in the buffer going in, the bytes written coming out. Anything but 32
  // counts as failure.
  std::size_t len = key.size();
  const bool ok = EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
                  EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt, static_cast<int>(kSaltLen)) > 0 &&
                  EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(ikm.data()),
                                             static_cast<int>(ikm.size())) > 0 &&
                  EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(label.data()),
                                              static_cast<int>(label.size())) > 0 &&
                  EVP_PKEY_derive(ctx, key.data(), &len) > 0 && len == kKeyLen;
  EVP_PKEY_CTX_free(ctx);
  if (!ok) {
    // A derivation that failed late may already have filled part of the buffer.
    OPENSSL_cleanse(key.data(), key.size());
    return std::unexpected(sslError("credstore: hkdf: "));
  }
  return key;
}

// AES-256-GCM with the tag appended to the ciphertext. GCM does not pad, so 14 bytes of text
// become 14 + 16 = 30. The key must have 32 bytes and the nonce 12. A nonce must not repeat under
// one key; the callers draw a new salt, and with it a new key, as well as a new nonce for each
// call.
util::Result<Bytes> seal(const Bytes& key, const unsigned char* nonce, std::string_view label, std::string_view plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return std::unexpected(sslError("credstore: aes: "));
  Bytes out(plain.size() + kTagLen);
  int len = 0, fin = 0;
  // The order matters: the cipher is chosen first, then the nonce length, then key and nonce. The
  // update with a null output feeds the label as authenticated data without producing ciphertext,
  // and the tag can be fetched only after the final step.
  const bool ok =
      EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) > 0 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) > 0 &&
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce) > 0 &&
      EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(label.data()),
                        static_cast<int>(label.size())) > 0 &&
      EVP_EncryptUpdate(ctx, out.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) > 0 &&
      EVP_EncryptFinal_ex(ctx, out.data() + len, &fin) > 0 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLen), out.data() + plain.size()) > 0;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::unexpected(sslError("credstore: aes: "));
  return out;
}

// Opens the ciphertext; answers nothing when it does not authenticate, so no
// byte of a forged or damaged file ever reaches the caller.
util::Result<std::optional<std::string>> unseal(const Bytes& key, const unsigned char* nonce, std::string_view label,
                                              const unsigned char* sealed, std::size_t sealedLen) {
  // The caller must have checked that sealedLen is at least kTagLen, or this unsigned subtraction
  // wraps to a huge size. Load and TextSealer::Unseal both do so before calling.
  const std::size_t n = sealedLen - kTagLen;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return std::unexpected(sslError("credstore: aes: "));
  std::string plain(n, '\0');
  int len = 0, fin = 0;
  // Setup is kept apart from decryption: a failure here is a fault of the library and is returned
  // as an error, while a failure further down means that the key, label or data do not match.
  bool setup = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) > 0 &&
               EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) > 0 &&
               EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce) > 0;
  if (!setup) {
    EVP_CIPHER_CTX_free(ctx);
    return std::unexpected(sslError("credstore: aes: "));
  }
  const bool ok =
      EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(label.data()),
                        static_cast<int>(label.size())) > 0 &&
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, sealed, static_cast<int>(n)) > 0 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen),
                          const_cast<unsigned char*>(sealed + n)) > 0 &&
      EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) > 0;
  EVP_CIPHER_CTX_free(ctx);
  // A mismatched tag is an expected outcome, so whatever it left in the error queue is cleared and
  // cannot surface in a later sslError.
  ERR_clear_error();
  if (!ok) {
    // GCM writes plaintext before the tag is checked, so the unauthenticated bytes are wiped
    // rather than just released.
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::move(plain));
}

// An injected source takes precedence over the platform's. An empty id is refused because it would
// add nothing to the key and leave it bound to no machine.
util::Result<std::string> machineID(const Options& opts) {
  auto id = opts.machineID ? opts.machineID() : platform::MachineID();
  if (!id) return std::unexpected(wrap("credstore", id.error()));
  if (id->empty()) return util::fail("credstore: machine id is empty");
  return *id;
}

// The per-user secret: 32 bytes in a file only this user can read. With
// create, a missing secret is made; without, it answers nothing.
util::Result<std::optional<Bytes>> userSecret(const Options& opts, bool create) {
  fs::path dir = opts.userSecretDir;
  if (dir.empty()) {
    auto d = DefaultUserSecretDir();
    if (!d) return std::unexpected(wrap("credstore: user secret", d.error()));
    dir = *d;
  }
  const fs::path path = dir / kUserSecretFileName;
  auto readSecret = [&]() -> util::Result<std::optional<Bytes>> {
    // A link in the secret's place makes the open fail instead of being followed. Only a missing
    // file counts as "no secret yet"; other failures are errors, so that an unreadable secret is
    // not mistaken for an absent one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return std::optional<Bytes>();
      return std::unexpected(wrap("credstore: user secret", util::SysError("open", path.string(), errno)));
    }
    struct stat st {};
    // One byte more than a valid secret, so that a longer file shows itself: it reads as 33 bytes
    // and fails the length test, where a 32-byte buffer would silently accept its beginning.
    Bytes secret(kKeyLen + 1);
    ssize_t n = -1;
    // The checks use the open descriptor, so they hold for the very file that is read. When one
    // fails, n stays -1 and the length test below rejects the file.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
      n = ::read(fd, secret.data(), secret.size());
    }
    ::close(fd);
    if (n != static_cast<ssize_t>(kKeyLen)) {
      OPENSSL_cleanse(secret.data(), secret.size());
      return util::fail("credstore: user secret: " + path.string() + " is not a private " +
                        std::to_string(kKeyLen) + "-byte file of this user");
    }
    secret.resize(kKeyLen);
    return std::optional<Bytes>(std::move(secret));
  };
  auto existing = readSecret();
  // An error is returned even with create set: a damaged secret is not replaced, since the files
  // sealed with it would then be lost for good.
  if (!existing || existing->has_value() || !create) return existing;

  // The secret's folder is this user's alone: one that another user made or
  // can write is refused, or they would choose where the secret lands.
  if (auto made = util::MakeOwnFolder(dir, 0700); !made) return std::unexpected(wrap("credstore: user secret", made.error()));
  auto spot = util::OpenWriteSpot(path, util::WritePlace::kOwn);
  if (!spot) return std::unexpected(wrap("credstore: user secret", spot.error()));
  const int dirFd = spot->dir.get();
  Bytes secret(kKeyLen);
  Wipe<Bytes> wipe{secret};
  if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
    return std::unexpected(sslError("credstore: rand: "));
  }
  // Written under a private name, then linked into place: two programs
  // making the secret at once both end with the one that won.
  // Both in the folder judged above, held open.
  auto temp = util::CreateTempFileAt(dirFd, spot->target.parent_path(), spot->name + ".*.tmp");
  if (!temp) return std::unexpected(wrap("credstore: user secret", temp.error()));
  const fs::path tmp = temp->path;
  const std::string tmpName = tmp.filename().string();
  const int fd = temp->fd;
  // Synced before it gets its final name, so that the name does not appear for contents that have
  // not reached the disk.
  const bool wrote = util::WriteAll(fd, secret.data(), secret.size()) && ::fsync(fd) == 0;
  // Saved at once, because close and unlinkat may change errno. The link step below does the same.
  const int writeErr = errno;
  ::close(fd);
  if (!wrote) {
    ::unlinkat(dirFd, tmpName.c_str(), 0);
    return std::unexpected(wrap("credstore: user secret", util::SysError("write", tmp.string(), writeErr)));
  }
  // Unlike a rename, a link does not replace an existing name: it fails with EEXIST when another
  // program was first. That is no error here, and the temporary name is removed either way.
  const int linked = ::linkat(dirFd, tmpName.c_str(), dirFd, spot->name.c_str(), 0);
  const int linkErr = errno;
  ::unlinkat(dirFd, tmpName.c_str(), 0);
  if (linked != 0 && linkErr != EEXIST) {
    return std::unexpected(wrap("credstore: user secret", util::SysError("link", path.string(), linkErr)));
  }
  // Read back from disk instead of returning the local bytes, which would be the wrong secret if
  // the other program won.
  return readSecret();
}

// The key material of a key-derivation id.
util::Result<std::optional<std::string>> keyMaterial(const Options& opts, unsigned char kdf, bool create) {
  // The material is the id followed directly by the raw secret: "machine-a" and 32 bytes give 41.
  // The older scheme returns early and does not look at the secret. The result is empty when the
  // secret is missing and create is false.
  auto id = machineID(opts);
  if (!id) return std::unexpected(id.error());
  if (kdf == kKdfMachine) return std::optional<std::string>(std::move(*id));
  auto secret = userSecret(opts, create);
  if (!secret) return std::unexpected(secret.error());
  if (!secret->has_value()) return std::optional<std::string>();
  std::string ikm = std::move(*id);
  ikm.append(reinterpret_cast<const char*>((*secret)->data()), (*secret)->size());
  OPENSSL_cleanse((*secret)->data(), (*secret)->size());
  return std::optional<std::string>(std::move(ikm));
}

}  // namespace

Kind QRZKind() { return {"qrz-credential.bin", "VQQRZ", "VORQLogger QRZ credential v1"}; }
Kind IcomLANKind() { return {"icomlan-credential.bin", "VQICM", "VORQLogger Icom LAN credential v1"}; }

// With the variable set to /cfg the answer is /cfg/vorqlogger; with it unset, empty or relative
// and a home of /home/u it is /home/u/.config/vorqlogger. Nothing is created here.
util::Result<fs::path> DefaultUserSecretDir() {
  // Only an absolute $XDG_CONFIG_HOME counts; a relative one is ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / "vorqlogger";
  }
  const std::string home = platform::HomeDir();
  if (home.empty()) return util::fail("neither $XDG_CONFIG_HOME nor the home folder is known");
  return fs::path(home) / ".config" / "vorqlogger";
}

util::Result<std::shared_ptr<Store>> Store::New(const fs::path& dir, Kind kind, Options opts) {
  if (dir.empty()) return util::fail("credstore: empty directory");
  // Only a probe, so that a machine without a readable id fails early. The id is not kept; saving
  // and loading fetch it again.
  if (auto id = machineID(opts); !id) return std::unexpected(id.error());
  // Built before kind is moved into the store below.
  fs::path path = dir / kind.filename;
  return std::shared_ptr<Store>(new Store(std::move(path), std::move(kind), std::move(opts)));
}

namespace detail {

// Builds the envelope in memory. With a five-byte magic, the version is at offset 5, the
// key-derivation id at 6, the salt length at 7, the salt at 8 to 39, the nonce length at 40, the
// nonce at 41 to 52, and the sealed record starts at 53. The id is recorded as given, so the
// caller must pass material that matches it, or Load will derive another key.
util::Result<std::string> EncodeFile(const Kind& kind, unsigned char kdf, std::string_view keyMaterial,
                                     std::string_view password) {
  unsigned char salt[kSaltLen];
  unsigned char nonce[kNonceLen];
  if (RAND_bytes(salt, sizeof salt) != 1 || RAND_bytes(nonce, sizeof nonce) != 1) {
    return std::unexpected(sslError("credstore: rand: "));
  }
  auto key = deriveKey(keyMaterial, salt, kind.label);
  if (!key) return std::unexpected(key.error());
  Wipe<Bytes> wipeKey{*key};

  Record rec{std::string(password), util::FormatRFC3339(std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now()))};
  Wipe<std::string> wipePassword{rec.password};
  std::string json = util::json::write(rec);
  Wipe<std::string> wipeJSON{json};
  auto sealed = seal(*key, nonce, kind.label, json);
  if (!sealed) return std::unexpected(sealed.error());

  std::string file = kind.magic;
  file.push_back(static_cast<char>(kEnvelopeVersion));
  file.push_back(static_cast<char>(kdf));
  file.push_back(static_cast<char>(kSaltLen));
  file.append(reinterpret_cast<const char*>(salt), kSaltLen);
  file.push_back(static_cast<char>(kNonceLen));
  file.append(reinterpret_cast<const char*>(nonce), kNonceLen);
  file.append(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  return file;
}

}  // namespace detail

// Everything is encrypted in memory before the file is touched, so a failure up to that point
// leaves the earlier credential in place. The first save may also create the per-user secret.
util::Status Store::Save(std::string_view password) {
  if (password.empty()) return util::fail("credstore: empty password");
  util::MutexLock lock(mu_);
  auto ikm = keyMaterial(opts_, kKdfMachineAndUser, true);
  if (!ikm) return std::unexpected(ikm.error());
  std::string material = std::move(**ikm);
  Wipe<std::string> wipeMaterial{material};
  auto file = detail::EncodeFile(kind_, kKdfMachineAndUser, material, password);
  if (!file) return std::unexpected(file.error());
  return writeAtomic(*file);
}

// Checks the envelope from front to back before asking for any key, so a malformed file reports
// corruption even where the secret is missing. Each length test comes before the read that depends
// on it.
util::Result<std::string> Store::Load() {
  util::MutexLock lock(mu_);
  auto bytes = util::ReadFileBytes(path_);
  if (!bytes) {
    if (bytes.error() == ENOENT) return util::fail(ErrCredNone);
    return std::unexpected(util::SysError("open", path_.string(), bytes.error()).wrap("credstore: read"));
  }
  const std::string& b = *bytes;
  const std::size_t m = kind_.magic.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  // The magic plus version, key-derivation id and salt length: eight bytes must exist before at()
  // may read them.
  if (b.size() < m + 3 || b.compare(0, m, kind_.magic) != 0) return util::fail(ErrCredCorrupt);
  if (at(m) != kEnvelopeVersion) {
    return util::fail(util::Error(std::string(ErrCredCorrupt.text) + ": unknown envelope version " +
                                      std::to_string(at(m)),
                                  &ErrCredCorrupt));
  }
  const unsigned char kdf = at(m + 1);
  if (kdf != kKdfMachine && kdf != kKdfMachineAndUser) {
    return util::fail(util::Error(std::string(ErrCredCorrupt.text) + ": unknown kdf id " + std::to_string(kdf),
                                  &ErrCredCorrupt));
  }
  if (at(m + 2) != kSaltLen || b.size() < m + 36) return util::fail(ErrCredCorrupt);
  if (at(m + 35) != kNonceLen || b.size() < m + 48) return util::fail(ErrCredCorrupt);
  // The line above guarantees at least m + 48 bytes, so the subtraction cannot wrap. The smallest
  // file that passes has 53 + 16 = 69 bytes.
  if (b.size() - (m + 48) < kTagLen) return util::fail(ErrCredCorrupt);
  const auto* raw = reinterpret_cast<const unsigned char*>(b.data());
  const unsigned char* salt = raw + m + 3;
  const unsigned char* nonce = raw + m + 36;
  const unsigned char* sealed = raw + m + 48;
  const std::size_t sealedLen = b.size() - (m + 48);

  // Loading passes create as false: a new secret could not open an existing file anyway.
  auto ikm = keyMaterial(opts_, kdf, false);
  if (!ikm) return std::unexpected(ikm.error());
  // Without this user's secret the file cannot be opened here.
  if (!ikm->has_value()) return util::fail(ErrCredOtherMachine);
  std::string material = std::move(**ikm);
  Wipe<std::string> wipeMaterial{material};
  auto key = deriveKey(material, salt, kind_.label);
  if (!key) return std::unexpected(key.error());
  Wipe<Bytes> wipeKey{*key};
  auto plain = unseal(*key, nonce, kind_.label, sealed, sealedLen);
  if (!plain) return std::unexpected(plain.error());
  // A wrong key and altered bytes fail the tag in the same way and cannot be told apart, so both
  // are reported as this error.
  if (!plain->has_value()) return util::fail(ErrCredOtherMachine);
  std::string json = std::move(**plain);
  Wipe<std::string> wipeJSON{json};
  auto parsed = util::json::parse(json);
  // Reached only after the tag matched, so a failure here means that the sealed content itself is
  // not a record.
  if (!parsed || !parsed->is_object()) return util::fail(ErrCredCorrupt);
  Record rec;
  if (!util::json::overlay(rec, *parsed)) return util::fail(ErrCredCorrupt);
  return std::move(rec.password);
}

bool Store::Exists() const {
  // Only a regular file can hold a credential; a folder or device at the
  // path (left by a failed copy, say) is no stored password.
  struct stat st {};
  // Follows links, so a link to a regular file counts as present. The mutex is not taken: the
  // answer is a snapshot that a concurrent Save or Forget can outdate.
  return ::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The source is read in full before the lock is taken, and a failed read leaves the current
// credential alone. The bytes are not decoded, so a source that does not fit shows up at the next
// Load.
util::Status Store::CopyFrom(const fs::path& source) {
  auto bytes = util::ReadFileBytes(source);
  if (!bytes) {
    return std::unexpected(util::SysError("open", source.string(), bytes.error()).wrap("credstore: read source"));
  }
  util::MutexLock lock(mu_);
  return writeAtomic(*bytes);
}

// Removes the credential only. The per-user secret stays, because other credentials and sealed
// texts depend on it.
util::Status Store::Forget() {
  util::MutexLock lock(mu_);
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(util::SysError("remove", path_.string(), errno).wrap("credstore: remove"));
  }
  return {};
}

util::Status Store::writeAtomic(std::string_view bytes) {
  // The replacement keeps the file's permissions: an older file given looser
  // ones is made owner-only first, so the new secret never inherits them.
  // The file's folder is the program's own (the data folder): one that
  // another user made or can write is refused before anything is touched,
  // and a link there is never followed to change a mode.
  auto spot = util::OpenWriteSpot(path_, util::WritePlace::kOwn);
  if (!spot) return std::unexpected(spot.error().wrap("credstore: check target"));
  // A missing file or a link makes this open fail, which is fine: there is no old mode to tighten.
  // O_NONBLOCK keeps a pipe at that name from hanging the open.
  if (util::OwnedFd old(::openat(spot->dir.get(), spot->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      old.get() >= 0) {
    struct stat st{};
    if (::fstat(old.get(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(old.get(), 0600) != 0) {
      return std::unexpected(util::SysError("chmod", path_.string(), errno).wrap("credstore: write"));
    }
  }
  if (auto st = util::WriteFileAtomic(path_, bytes, 0600, /*sync=*/true, util::WritePlace::kOwn); !st) {
    // The error names the step that failed, for example "credstore: create tmp: ..." when the
    // folder takes no new file.
    return std::unexpected(st.error().wrap("credstore: " + std::string(util::AtomicWriteStep(st.error()))));
  }
  return {};
}

util::Result<std::shared_ptr<TextSealer>> TextSealer::New(std::string label, Options opts) {
  if (label.empty()) return util::fail("credstore: empty label");
  if (auto id = machineID(opts); !id) return std::unexpected(id.error());
  return std::shared_ptr<TextSealer>(new TextSealer(std::move(label), std::move(opts)));
}

// Builds salt, nonce, ciphertext and tag in one buffer and encodes it. Sealing the same text twice
// gives different results, so sealed forms cannot be compared for equality.
util::Result<std::string> TextSealer::Seal(std::string_view plain) {
  auto ikm = keyMaterial(opts_, kKdfMachineAndUser, true);
  if (!ikm) return std::unexpected(ikm.error());
  std::string material = std::move(**ikm);
  Wipe<std::string> wipeMaterial{material};
  // Both random parts are drawn in one call: the salt is bytes 0 to 31, the nonce 32 to 43.
  Bytes raw(kSaltLen + kNonceLen);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return std::unexpected(sslError("credstore: rand: "));
  auto key = deriveKey(material, raw.data(), label_);
  if (!key) return std::unexpected(key.error());
  Wipe<Bytes> wipeKey{*key};
  auto sealed = seal(*key, raw.data() + kSaltLen, label_, plain);
  if (!sealed) return std::unexpected(sealed.error());
  raw.insert(raw.end(), sealed->begin(), sealed->end());
  std::string out(kSealedPrefix);
  // Four characters for every started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. A 14-byte text gives 32 + 12 + 14 + 16 = 74 bytes, hence 100
  // characters and a buffer of 101; the resize drops the NUL.
  std::string b64(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), raw.data(), static_cast<int>(raw.size()));
  b64.resize(static_cast<std::size_t>(n));
  return out + b64;
}

// Every failure gives the same empty answer, whether the text is malformed, the secret is missing
// or the tag does not match. The form is checked first, so plain text costs no key derivation.
std::optional<std::string> TextSealer::Unseal(std::string_view text) {
  if (!IsSealed(text)) return std::nullopt;
  std::string_view b64 = text.substr(kSealedPrefix.size());
  if (b64.empty() || b64.size() % 4 != 0) return std::nullopt;
  // Room for the full groups, padding included: 100 characters need 75 bytes, of which one "="
  // leaves 74 real ones.
  Bytes raw(b64.size() / 4 * 3);
  const int n = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                                static_cast<int>(b64.size()));
  if (n < 0) return std::nullopt;
  std::size_t len = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  if (b64.ends_with("==")) len -= 2;
  else if (b64.ends_with("=")) len -= 1;
  // Below 32 + 12 + 16 = 60 bytes there is no room for salt, nonce and tag, and unseal relies on
  // the tag being there.
  if (len < kSaltLen + kNonceLen + kTagLen) return std::nullopt;
  auto ikm = keyMaterial(opts_, kKdfMachineAndUser, false);
  if (!ikm || !ikm->has_value()) return std::nullopt;
  std::string material = std::move(**ikm);
  Wipe<std::string> wipeMaterial{material};
  auto key = deriveKey(material, raw.data(), label_);
  if (!key) return std::nullopt;
  Wipe<Bytes> wipeKey{*key};
  auto plain = unseal(*key, raw.data() + kSaltLen, label_, raw.data() + kSaltLen + kNonceLen,
                      len - kSaltLen - kNonceLen);
  if (!plain || !plain->has_value()) return std::nullopt;
  return std::move(**plain);
}

}  // namespace vorq::credstore
