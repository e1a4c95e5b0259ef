/*
 * These tests run the credential store and the text sealer against real files in a temporary
 * folder, with an invented machine id and a secret folder of their own, so the user's real
 * configuration is not used. Stores built with different machine or user names play the part of
 * other computers and accounts. Several tests address the envelope by byte offset, and so they pin
 * the file format as well as the behaviour. The failure tests also check that the credential
 * stored earlier survives.
 */
#include "credstore/credstore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "util/fileio.hpp"
#include "util/testing.hpp"

namespace vorq::credstore {
namespace {

namespace fs = std::filesystem;

using util::testing::slurp;

using util::testing::spit;

// Permission bits only, without the file type. It follows links, and a path that does not exist
// gives 0 because the struct starts zeroed.
unsigned mode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Gives each test its own root with two credential folders, data and data2. The secret folders are
// left out on purpose: creating them with the right mode is part of what Save is tested for.
class CredstoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart; leftovers of an earlier run under the
    // same name are cleared first.
    root_ = fs::temp_directory_path() /
            ("vorq-cred-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "data2");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The machine name is captured by value, so the options stay valid after this call. A different
  // user name only selects another secret folder under the root, which is how a second user is
  // simulated.
  Options opts(std::string machine = "machine-a", std::string user = "user") {
    return {.machineID = [machine] { return util::Result<std::string>(machine); },
            .userSecretDir = root_ / user / "vorqlogger"};
  }
  // Reports a failure with EXPECT because ASSERT cannot be used in a function that returns a
  // value. A test that goes on after such a failure holds a null pointer.
  std::shared_ptr<Store> store(const Options& o, const char* dir = "data", Kind kind = QRZKind()) {
    auto s = Store::New(root_ / dir, std::move(kind), o);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return s ? *s : nullptr;
  }

  fs::path root_;
};

// The label enters both the key and the authenticated data, so changing one would make the files
// already written unreadable. The lengths catch an accidental edit, and the two must differ to
// keep the kinds apart.
TEST_F(CredstoreTest, LabelsAreFixedTexts) {
  EXPECT_EQ(QRZKind().label.size(), 28u);
  EXPECT_EQ(IcomLANKind().label.size(), 33u);
  EXPECT_NE(QRZKind().label, IcomLANKind().label);
}

TEST_F(CredstoreTest, SaveLoadForgetAndPermissions) {
  auto s = store(opts());
  EXPECT_TRUE(Store::New(root_ / "data", QRZKind(), opts()).value()->Load().error().is(ErrCredNone));
  EXPECT_FALSE(s->Exists());
  EXPECT_TRUE(s->Forget());  // nothing to forget is fine
  ASSERT_TRUE(s->Save("s3cr3t-Pässword"));
  const fs::path file = root_ / "data/qrz-credential.bin";
  EXPECT_EQ(s->Path(), file);
  EXPECT_TRUE(s->Exists());
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(root_ / "user/vorqlogger"), 0700u);
  EXPECT_EQ(mode(root_ / "user/vorqlogger" / kUserSecretFileName), 0600u);
  EXPECT_EQ(fs::file_size(root_ / "user/vorqlogger" / kUserSecretFileName), 32u);
  const std::string bytes = slurp(file);
  EXPECT_EQ(bytes.substr(0, 5), "VQQRZ");
  // Offset 6 follows the five magic bytes and the version, and shows that a save uses the per-user
  // scheme.
  EXPECT_EQ(bytes[6], static_cast<char>(kKdfMachineAndUser));
  EXPECT_EQ(bytes.find("s3cr3t"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "data/qrz-credential.bin.tmp"));
  auto got = s->Load();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, "s3cr3t-Pässword");

  // Two saves give different files that both load.
  ASSERT_TRUE(s->Save("s3cr3t-Pässword"));
  const std::string second = slurp(file);
  // Bytes 8 to 39 are the salt and 41 to 52 the nonce; both must be new in each save.
  EXPECT_NE(second.substr(8, 32), bytes.substr(8, 32));
  EXPECT_NE(second.substr(41, 12), bytes.substr(41, 12));
  EXPECT_EQ(s->Load().value(), "s3cr3t-Pässword");
  // A file given looser permissions meanwhile is owner-only again once rewritten.
  fs::permissions(file, fs::perms(0644));
  ASSERT_TRUE(s->Save("s3cr3t-Pässword"));
  EXPECT_EQ(mode(file), 0600u);
  // Puts the first save's bytes back. They still open after two later saves, because the salt and
  // nonce travel in the file and the user secret is made once and then reused.
  spit(file, bytes);
  EXPECT_EQ(s->Load().value(), "s3cr3t-Pässword");

  // An empty password is refused and the stored one stays.
  auto st = s->Save("");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "credstore: empty password");
  EXPECT_EQ(slurp(file), bytes);

  ASSERT_TRUE(s->Forget());
  EXPECT_FALSE(s->Exists());
  EXPECT_TRUE(s->Load().error().is(ErrCredNone));

  // A folder in the file's place holds no password.
  fs::create_directory(file);
  EXPECT_FALSE(s->Exists());
}

// Changes one half of the key material at a time: first the machine id, then the user secret.
TEST_F(CredstoreTest, BoundToMachineAndUser) {
  ASSERT_TRUE(store(opts("machine-a", "user"))->Save("pw"));
  EXPECT_TRUE(store(opts("machine-b", "user"))->Load().error().is(ErrCredOtherMachine));
  // Another user's secret folder: a fresh secret does not open it, and a
  // missing secret is not created by a load.
  EXPECT_TRUE(store(opts("machine-a", "other"))->Load().error().is(ErrCredOtherMachine));
  EXPECT_FALSE(fs::exists(root_ / "other"));
  // Saving into data2 creates the other user's secret without touching the file in data. The load
  // that follows therefore fails on the tag, where the one before failed because there was no
  // secret at all; both give the same error.
  ASSERT_TRUE(store(opts("machine-a", "other"), "data2")->Save("x"));
  EXPECT_TRUE(store(opts("machine-a", "other"))->Load().error().is(ErrCredOtherMachine));
  EXPECT_EQ(store(opts("machine-a", "user"))->Load().value(), "pw");
}

TEST_F(CredstoreTest, OlderMachineOnlyFilesStillRead) {
  // Store always saves with the per-user scheme, so the older form has to be built through the
  // detail function. Its key material is the bare machine id, and the load works although no user
  // secret exists.
  auto file = detail::EncodeFile(QRZKind(), kKdfMachine, "machine-a", "legacy");
  ASSERT_TRUE(file);
  spit(root_ / "data/qrz-credential.bin", *file);
  EXPECT_EQ(store(opts("machine-a"))->Load().value(), "legacy");
  EXPECT_TRUE(store(opts("machine-b"))->Load().error().is(ErrCredOtherMachine));
}

TEST_F(CredstoreTest, DamagedFilesNeverGiveAPassword) {
  auto s = store(opts());
  ASSERT_TRUE(s->Save("pw-123"));
  const fs::path file = s->Path();
  const std::string good = slurp(file);
  // 53 bytes of header and 16 of tag make 69, and the JSON here adds 56, so the file has 125
  // bytes. Only the length of the time in the literal matters, not its value.
  ASSERT_EQ(good.size(), 69u + std::string(R"({"password":"pw-123","createdAt":"2026-12-14T09:05:03Z"})").size());

  // One changed byte in salt, nonce or ciphertext fails authentication.
  for (std::size_t at : {8ul, 39ul, 41ul, 52ul, 53ul, good.size() - 1}) {
    std::string bad = good;
    // Flipping the lowest bit always changes the byte. The offsets are the first and last byte of
    // the salt, the first and last of the nonce, the first of the ciphertext and the last of the
    // tag.
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    spit(file, bad);
    auto got = s->Load();
    ASSERT_FALSE(got) << at;
    EXPECT_TRUE(got.error().is(ErrCredOtherMachine)) << at << ": " << got.error().message();
  }

  // Most rows stop at a different check in Load: magic, version, key-derivation id, salt length
  // 16, nonce length 8, and 68 bytes, one short of the minimum. The last row is still long enough
  // to pass the form checks, but its tag has shifted by one byte, so it fails at decryption
  // instead.
  const struct {
    std::string bytes;
    const char* want;
  } cases[] = {
      {"", "credstore: credential file is corrupt"},
      {"VQQR", "credstore: credential file is corrupt"},
      {"VQICM" + good.substr(5), "credstore: credential file is corrupt"},
      {good.substr(0, 5) + '\x02' + good.substr(6), "credstore: credential file is corrupt: unknown envelope version 2"},
      {good.substr(0, 6) + '\x09' + good.substr(7), "credstore: credential file is corrupt: unknown kdf id 9"},
      {good.substr(0, 7) + '\x10' + good.substr(8), "credstore: credential file is corrupt"},
      {good.substr(0, 40) + '\x08' + good.substr(41), "credstore: credential file is corrupt"},
      {good.substr(0, 68), "credstore: credential file is corrupt"},
      {good.substr(0, 30), "credstore: credential file is corrupt"},
      {good.substr(0, good.size() - 1), "credstore: cannot decrypt credential on this machine"},
  };
  for (const auto& c : cases) {
    spit(file, c.bytes);
    // Exists looks at the kind of file and not at its content, so even the empty file counts.
    EXPECT_TRUE(s->Exists());
    auto got = s->Load();
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
    // The longer messages for an unknown version or id must still match the sentinel that callers
    // test for.
    EXPECT_TRUE(got.error().is(ErrCredCorrupt) || got.error().is(ErrCredOtherMachine));
  }

  // The file of the other kind moved into place: its magic differs.
  auto icom = store(opts(), "data2", IcomLANKind());
  // The credential itself is valid and was made with the same machine and user, so the magic alone
  // has to reject it.
  ASSERT_TRUE(icom->Save("radio"));
  fs::copy_file(icom->Path(), file, fs::copy_options::overwrite_existing);
  EXPECT_TRUE(s->Load().error().is(ErrCredCorrupt));
}

// Both stores share machine and user but not the folder, which shows that the location plays no
// part in the key.
TEST_F(CredstoreTest, CopyFromAnotherFolder) {
  auto a = store(opts());
  ASSERT_TRUE(a->Save("carry me"));
  auto b = store(opts(), "data2");
  ASSERT_TRUE(b->CopyFrom(a->Path()));
  EXPECT_EQ(mode(b->Path()), 0600u);
  EXPECT_EQ(b->Load().value(), "carry me");
  // A source that cannot be read must fail before the target is touched; the load at the end
  // confirms it.
  auto st = b->CopyFrom(root_ / "missing.bin");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "credstore: read source: open " + (root_ / "missing.bin").string() +
                                      ": no such file or directory");
  EXPECT_EQ(b->Load().value(), "carry me");
}

// A failed write names its step, and the stored password stays.
TEST_F(CredstoreTest, WriteErrorsNameTheirStep) {
  auto s = store(opts());
  ASSERT_TRUE(s->Save("first"));
  auto copy = store(opts(), "data2");
  ASSERT_TRUE(copy->Save("other"));
  // Declared outside the block so that the results outlive the folder guards. The checks run once
  // the guards are gone, including a load that must still find the first password.
  util::Status st, cp;
  {
    // Folders that take no new file: the temporary cannot be made.
    util::testing::UnwritableFolder locked(s->Path().parent_path());
    util::testing::UnwritableFolder copyLocked(copy->Path().parent_path());
    if (!locked.held() || !copyLocked.held()) GTEST_SKIP() << "the folders cannot be made unwritable here";
    st = s->Save("second");
    cp = copy->CopyFrom(s->Path());
  }
  ASSERT_FALSE(st);
  // The path is followed by a dot because the temporary file's name is the credential's own name
  // with a suffix.
  EXPECT_TRUE(st.error().message().starts_with("credstore: create tmp: open " + s->Path().string() + "."))
      << st.error().message();
  EXPECT_EQ(s->Load().value(), "first");
  ASSERT_FALSE(cp);
  EXPECT_TRUE(cp.error().message().starts_with("credstore: create tmp: ")) << cp.error().message();
}

// The folders of the secret and of the credentials are the program's own:
// one that others can write (where anyone could swap the secret made there,
// or have put the file's name as a link) is refused naming it; no secret is
// made there, and the file such a link leads to stays as it was, its mode
// too.
TEST_F(CredstoreTest, FoldersOthersCanWriteTakeNothing) {
  const fs::path mine = root_ / "mine.txt";
  spit(mine, "the operator's own");
  fs::permissions(mine, fs::perms(0644));
  const fs::path secretDir = root_ / "user/vorqlogger";
  fs::create_directories(secretDir);
  fs::permissions(secretDir, fs::perms(0777));
  fs::permissions(root_ / "data2", fs::perms(0777));
  fs::create_symlink(mine, root_ / "data2/qrz-credential.bin");
  // Both saves run while the array is built. The first is refused at the secret folder, before any
  // credential is written. The second uses a user whose secret folder does not exist yet, so it
  // gets past the secret and is refused at data2.
  const std::pair<util::Status, fs::path> refused[] = {
      {store(opts())->Save("pw"), secretDir},
      {store(opts("machine-a", "user2"), "data2")->Save("pw"), root_ / "data2"},
  };
  for (const auto& [st, folder] : refused) {
    SCOPED_TRACE(folder.string());
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is(util::kForeignFolder)) << st.error().message();
    EXPECT_NE(st.error().message().find("the folder " + folder.string() + " ("), std::string::npos)
        << st.error().message();
  }
  EXPECT_EQ(slurp(mine), "the operator's own");
  EXPECT_EQ(mode(mine), 0644u);
  // Neither a secret nor a temporary file may be left in the refused folder.
  EXPECT_TRUE(fs::is_empty(secretDir));
  EXPECT_TRUE(fs::is_symlink(root_ / "data2/qrz-credential.bin"));
}

TEST_F(CredstoreTest, NewStoreErrors) {
  EXPECT_EQ(Store::New("", QRZKind(), opts()).error().message(), "credstore: empty directory");
  Options o = opts();
  // New asks for the machine id at once, so this error appears there and not at the first save.
  // The prefix is added by the store.
  o.machineID = [] { return util::Result<std::string>(util::fail("open /etc/machine-id: permission denied")); };
  EXPECT_EQ(Store::New(root_, QRZKind(), o).error().message(), "credstore: open /etc/machine-id: permission denied");
  // A secret file that is not 32 bytes is refused rather than used.
  fs::create_directories(root_ / "user/vorqlogger");
  spit(root_ / "user/vorqlogger" / kUserSecretFileName, "short");
  // The store is still created, since New does not look at the secret. Save then reads five bytes
  // instead of 32 and refuses, rather than replacing the file.
  auto st = store(opts())->Save("pw");
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("is not a private 32-byte file"), std::string::npos);
}

}  // namespace
}  // namespace vorq::credstore

namespace vorq::credstore {
namespace {

TEST_F(CredstoreTest, TextSealerRoundTripAndRefusals) {
  auto s = TextSealer::New("test tokens v1", opts()).value();
  auto sealed = s->Seal("tok-secret-123");
  ASSERT_TRUE(sealed) << sealed.error().message();
  EXPECT_TRUE(TextSealer::IsSealed(*sealed));
  EXPECT_EQ(sealed->find("tok-secret"), std::string::npos);
  EXPECT_EQ(s->Unseal(*sealed), "tok-secret-123");
  EXPECT_NE(*s->Seal("tok-secret-123"), *sealed);  // a fresh salt and nonce each time

  // Another user, machine or label cannot open it; damaged forms open to nothing.
  EXPECT_FALSE(TextSealer::New("test tokens v1", opts("machine-a", "other")).value()->Unseal(*sealed));
  EXPECT_FALSE(TextSealer::New("test tokens v1", opts("machine-b")).value()->Unseal(*sealed));
  EXPECT_FALSE(TextSealer::New("other label", opts()).value()->Unseal(*sealed));
  std::string flipped = *sealed;
  // Swaps one character for another valid one, so the text still decodes. For this 105-character
  // form, index 52 falls into the nonce, and only the tag check can notice.
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  // The remaining forms fail at different points: no prefix, nothing after the prefix, characters
  // outside the base64 alphabet, and a cut of four characters that keeps the length a multiple of
  // four but damages the tag.
  for (const std::string& bad : {flipped, std::string("plain-token"), std::string(kSealedPrefix),
                                 std::string(kSealedPrefix) + "!!!!", sealed->substr(0, sealed->size() - 4)}) {
    EXPECT_FALSE(s->Unseal(bad)) << bad;
  }
}

}  // namespace
}  // namespace vorq::credstore
