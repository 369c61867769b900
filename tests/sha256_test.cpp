// The SHA-256 that pins dumps and skin files, against the digests published with the algorithm,
// whole and given in pieces; on Windows it is the system's, elsewhere libcrypto's.
#include "cramfs/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Published {
  std::string bytes;
  std::string digest;
};

// The other tests take the "abc" entry by its index 1, so new entries belong at the end. The
// 56-byte message leaves no room for padding and length in its 64-byte block, so a second block is
// needed.
const Published kPublished[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Test, gives_the_published_digests_whole_and_in_pieces) {
  for (const Published& published : kPublished) {
    cramfs::Sha256 whole, pieces;
    whole.Update(published.bytes.data(), published.bytes.size());
    // Pieces of 1, 4, 13, 40... bytes, the last cut to what is left: the 56-byte message goes in
    // as 1, 4, 13 and 38. For the empty message the loop never runs, so pieces is finished without
    // an Update.
    for (std::size_t at = 0, step = 1; at < published.bytes.size(); at += step, step = step * 3 + 1)
      pieces.Update(published.bytes.data() + at, std::min(step, published.bytes.size() - at));
    EXPECT_EQ(cramfs::DigestText(whole.Final()), published.digest) << published.bytes.size();
    EXPECT_EQ(cramfs::DigestText(pieces.Final()), published.digest) << published.bytes.size();
  }
}

TEST(Sha256Test, starts_anew_after_each_digest) {
  cramfs::Sha256 hash;
  hash.Update("xyz", 3);
  // Were the state kept, the next digest would cover these bytes too.
  hash.Final();
  hash.Update("abc", 3);
  EXPECT_EQ(cramfs::DigestText(hash.Final()), kPublished[1].digest);
}

TEST(Sha256Test, digest_text_reads_back_and_refuses_what_is_no_digest) {
  cramfs::Sha256Digest digest;
  ASSERT_TRUE(cramfs::ParseDigest(kPublished[1].digest, &digest));
  EXPECT_EQ(cramfs::DigestText(digest), kPublished[1].digest);
  // Too short at 0 and 63 characters, too long at 65, then 64 that are not hexadecimal; capitals
  // are refused too.
  for (const std::string& text :
       {std::string(), kPublished[1].digest.substr(1), kPublished[1].digest + "0",
        std::string(64, 'g'), std::string(64, 'A')})
    EXPECT_FALSE(cramfs::ParseDigest(text, &digest)) << text;
}

}  // namespace
