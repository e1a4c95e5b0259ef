#pragma once
// One encrypted password per kind of credential, in a small file of the data
// directory (AES-256-GCM, key from HKDF-SHA256).
//
// The key is bound to this machine and this user: its input is the machine
// id together with a random per-user secret kept (mode 0600) in the user's
// configuration folder, never the file's location. A byte copy of a
// credential file stays readable for the same user on the same machine
// wherever it is put. Files of the older scheme, keyed by the machine id
// alone, are still read; every save writes the per-user scheme.
//
// File: magic, version 1, key-derivation id, 32-byte salt with its length,
// 12-byte nonce with its length, ciphertext of the JSON record {"password",
// "createdAt"} followed by the 16-byte tag. The kind's label is both the
// HKDF info and the additional authenticated data.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/mutex.hpp"

namespace vorq::credstore {

struct Kind {
  std::string filename;
  std::string magic;  // five ASCII bytes
  std::string label;  // fixed forever: files written with it need it to open
};

// The two kinds of credential.
Kind QRZKind();
Kind IcomLANKind();

inline constexpr util::Sentinel ErrCredNone{"credstore: no credential stored"};
inline constexpr util::Sentinel ErrCredCorrupt{"credstore: credential file is corrupt"};
inline constexpr util::Sentinel ErrCredOtherMachine{"credstore: cannot decrypt credential on this machine"};

// Key-derivation ids of the envelope.
inline constexpr unsigned char kKdfMachine = 1;         // machine id only (older files)
inline constexpr unsigned char kKdfMachineAndUser = 2;  // machine id and the per-user secret

inline constexpr std::string_view kUserSecretFileName = "credential-key";

struct Options {
  // The machine id (default: platform::MachineID).
  std::function<util::Result<std::string>()> machineID;
  // Folder of the per-user secret (default: $XDG_CONFIG_HOME/vorqlogger,
  // else ~/.config/vorqlogger).
  std::filesystem::path userSecretDir;
};

// The default folder of the per-user secret, or an error when neither
// $XDG_CONFIG_HOME nor the home folder is known.
util::Result<std::filesystem::path> DefaultUserSecretDir();

namespace detail {
// The bytes of a credential file for the password under the given
// key-derivation id and key material (machine id, plus the user secret for
// kKdfMachineAndUser).
util::Result<std::string> EncodeFile(const Kind& kind, unsigned char kdf, std::string_view keyMaterial,
                                     std::string_view password);
}  // namespace detail

class Store {
 public:
  // A store for dir/kind.filename. Fails for an empty dir and when the
  // machine id cannot be read. Touches nothing on disk.
  static util::Result<std::shared_ptr<Store>> New(const std::filesystem::path& dir, Kind kind, Options opts = {});

  // Encrypts the password into a new file, replacing an earlier one.
  util::Status Save(std::string_view password);
  // The stored password, or ErrCredNone, ErrCredCorrupt, ErrCredOtherMachine.
  util::Result<std::string> Load();
  // True when a regular file is at the path (its content is not examined).
  bool Exists() const;
  const std::filesystem::path& Path() const { return path_; }
  // Copies another credential file of the same kind byte for byte.
  util::Status CopyFrom(const std::filesystem::path& source);
  // Removes the file; a missing file is success.
  util::Status Forget();

 private:
  Store(std::filesystem::path path, Kind kind, Options opts)
      : path_(std::move(path)), kind_(std::move(kind)), opts_(std::move(opts)) {}
  util::Status writeAtomic(std::string_view bytes) REQUIRES(mu_);

  std::filesystem::path path_;
  Kind kind_;
  Options opts_;
  util::Mutex mu_;  // one change or read of the file at a time (a leaf)
};

// Seals short texts (tokens) for keeping inside another file, with the same
// machine-and-user key as the credential files, under a label of the
// caller's own. A sealed text is kSealedPrefix followed by base64 of salt,
// nonce, ciphertext and tag.
inline constexpr std::string_view kSealedPrefix = "vqs1:";

class TextSealer {
 public:
  // Fails when the machine id cannot be read; touches nothing on disk.
  static util::Result<std::shared_ptr<TextSealer>> New(std::string label, Options opts = {});

  // The sealed form of the text (the per-user secret is made when missing).
  util::Result<std::string> Seal(std::string_view plain);
  // The text inside a sealed form; nothing when it is not one or does not
  // open with this machine's and user's key (a copy from elsewhere).
  std::optional<std::string> Unseal(std::string_view sealed);
  static bool IsSealed(std::string_view text) { return text.starts_with(kSealedPrefix); }

 private:
  TextSealer(std::string label, Options opts) : label_(std::move(label)), opts_(std::move(opts)) {}
  std::string label_;
  Options opts_;
};

}  // namespace vorq::credstore
