/*
 * Checks the crypto primitives against fixed answers, then against the ways callers use them:
 * in-place sealing, one context for many records, output drawn in uneven pieces, and keys of the
 * wrong length. Ciphers are sealed, compared, opened again and then given altered input that must
 * be refused. BLAKE3 is mostly checked at run time against the b3sum command, so that test needs a
 * POSIX shell and b3sum on the PATH. Byte strings are compared as hex in many places, which makes
 * a mismatch readable in the test output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "crypto/aead_cipher.hpp"
#include "crypto/aes_block.hpp"
#include "crypto/blake3.hpp"
#include "crypto/digest.hpp"
#include "crypto/shake128.hpp"
#include "crypto/xchacha20_poly1305.hpp"
#include "test_hex.hpp"

using namespace clash::crypto;
using clash::test::bytes_of;
using clash::test::hex;
using clash::test::unhex;

namespace {

// One known answer, with binary fields in hex. The plaintext is a std::string holding raw bytes
// because one case is sixteen NULs, which a C string would end at the first byte.
struct AeadVector {
  const char* name;
  AeadKind kind;
  const char* key;
  const char* nonce;
  const char* aad;
  std::string plaintext;
  const char* sealed;  // ciphertext || tag
};

TEST(AeadCipher, MatchesPublishedVectorsAndRejectsTampering) {
  const AeadVector cases[] = {
      {"gcm empty", AeadKind::aes_128_gcm, "00000000000000000000000000000000", "000000000000000000000000",
       "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
      {"gcm one block", AeadKind::aes_128_gcm, "00000000000000000000000000000000",
       "000000000000000000000000", "", std::string(16, '\0'),
       "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"},
      {"chacha with aad", AeadKind::chacha20_poly1305,
       "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f", "070000004041424344454647",
       "50515253c0c1c2c3c4c5c6c7",
       "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
       "sunscreen would be it.",
       "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
       "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
       "3ff4def08e4b7a9de576d26586cec64b61161ae10b594f09e26a7e902ecbd0600691"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AeadCipher cipher(c.kind, unhex(c.key));
    // An ASSERT leaves the whole test, not just this round of the loop, so vectors after a failing
    // one do not run.
    ASSERT_TRUE(cipher.valid());
    const auto nonce = unhex(c.nonce);
    const auto aad = unhex(c.aad);
    // In place, as the stream codecs use it.
    std::vector<std::uint8_t> buf(c.plaintext.begin(), c.plaintext.end());
    // Grow the buffer before taking the span and pointer below, since resize may move the storage.
    // For "gcm one block" it goes from 16 to 32 bytes, matching the 64 hex digits expected.
    buf.resize(buf.size() + aead_tag_size);
    ASSERT_TRUE(cipher.seal(nonce, aad, std::span(buf).first(c.plaintext.size()), buf.data()));
    EXPECT_EQ(hex(buf), c.sealed);
    // Opening into a separate buffer leaves the sealed bytes in buf intact for the tampering
    // checks that follow.
    std::vector<std::uint8_t> opened(c.plaintext.size());
    ASSERT_TRUE(cipher.open(nonce, aad, buf, opened.data()));
    EXPECT_EQ(opened, bytes_of(c.plaintext));
    // The last byte belongs to the tag, so this leaves the ciphertext alone and tests tag
    // checking. The same flip after the failed open restores the byte.
    buf.back() ^= 1;
    EXPECT_FALSE(cipher.open(nonce, aad, buf, opened.data()));
    buf.back() ^= 1;
    // Altered in a copy, because the last open of the round needs the original nonce to succeed.
    auto other_nonce = nonce;
    other_nonce[0] ^= 1;
    EXPECT_FALSE(cipher.open(other_nonce, aad, buf, opened.data()));
    EXPECT_TRUE(cipher.open(nonce, aad, buf, opened.data())) << "a failed open must not poison the context";
  }
  // Four bytes are too few for AES-256; the constructor accepts the call and valid() is where the
  // refusal shows.
  EXPECT_FALSE(AeadCipher(AeadKind::aes_256_gcm, unhex("00112233")).valid());
}

// The stream codecs keep one context per direction for a whole connection:
// each record must come out as a fresh context would make it, whatever the
// sizes before it (block and stitched-loop boundaries, empty records), and a
// forged record between two good ones changes nothing.
TEST(AeadCipher, OneContextSealsRecordsOfEverySizeInTurn) {
  // The position of each size also becomes its nonce byte, so the list must stay at 256 entries or
  // fewer to keep nonces distinct. The second 0 puts an empty record between two large ones.
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 95, 96, 97, 255, 256, 4095, 4096, 4097, 16367, 16383, 0, 65535, 3};
  for (AeadKind kind : {AeadKind::aes_128_gcm, AeadKind::aes_256_gcm, AeadKind::chacha20_poly1305,
                        AeadKind::xchacha20_poly1305}) {
    SCOPED_TRACE(static_cast<int>(kind));
    std::vector<std::uint8_t> key(key_size(kind));
    // Gives 1, 8, 15 and so on, ending at 218 for a 32-byte key, so no two key bytes are equal and
    // a misplaced one would change the result.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Both contexts are built outside the record loop on purpose: they carry whatever state one
    // record leaves into the next, which is what this test examines.
    AeadCipher sealer(kind, key), opener(kind, key);
    std::vector<std::uint8_t> nonce(nonce_size(kind));
    for (std::size_t r = 0; r < std::size(sizes); ++r) {
      SCOPED_TRACE(sizes[r]);
      // A new nonce for each record under the one key, as these ciphers require; the remaining
      // nonce bytes stay zero.
      nonce[0] = static_cast<std::uint8_t>(r);
      std::vector<std::uint8_t> plain(sizes[r]);
      // The cast wraps at 256: in record 5, byte 20 is 260 + 5 = 265, stored as 9. Adding r makes
      // records differ in content as well as length.
      for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 13 + r);
      std::vector<std::uint8_t> sealed(plain.size() + aead_tag_size), fresh(sealed.size());
      ASSERT_TRUE(sealer.seal(nonce, {}, plain, sealed.data()));
      // A throwaway context that has seen no earlier record supplies the reference answer.
      ASSERT_TRUE(AeadCipher(kind, key).seal(nonce, {}, plain, fresh.data()));
      EXPECT_EQ(sealed, fresh);
      std::vector<std::uint8_t> opened(plain.size());
      auto forged = sealed;
      // The middle byte falls in different parts as sizes change: index 8 of an empty record is in
      // the tag, index 16 of a 17-byte record is the last ciphertext byte.
      forged[forged.size() / 2] ^= 0x40;
      // The forged record goes first and uses the same nonce, so each good open directly follows a
      // failed one on the same context.
      EXPECT_FALSE(opener.open(nonce, {}, forged, opened.data()));
      ASSERT_TRUE(opener.open(nonce, {}, sealed, opened.data())) << "a forged record must not poison the next";
      EXPECT_EQ(opened, plain);
    }
  }
}

TEST(XChaCha20Poly1305, MatchesPublishedAndLibsodiumVectors) {
  const auto key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const auto nonce16 = unhex("000000090000004a0000000031415927");
  // Fixed-size spans are built from a bare pointer and length, so nothing checks the vectors here;
  // the hex above must decode to exactly 32 and 16 bytes.
  EXPECT_EQ(hex(hchacha20(std::span<const std::uint8_t, 32>(key.data(), 32),
                          std::span<const std::uint8_t, 16>(nonce16.data(), 16))),
            "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc");

  // Sealed by libsodium's crypto_aead_xchacha20poly1305_ietf_encrypt.
  std::vector<std::uint8_t> k(32), n(24);
  // The key runs from 0x80 to 0x9f and the nonce from 0x40 to 0x57; the expected bytes below hold
  // for just these values.
  for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(0x80 + i);
  for (std::size_t i = 0; i < 24; ++i) n[i] = static_cast<std::uint8_t>(0x40 + i);
  const auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  XChaCha20Poly1305 cipher(k);
  std::vector<std::uint8_t> sealed(text.size() + aead_tag_size);
  ASSERT_TRUE(cipher.seal(n, aad, bytes_of(text), sealed.data()));
  EXPECT_EQ(hex(sealed),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39"
            "ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
            "21f9664c97637da9768812f615c68b13b52ec0875924c1c7987947deafd8780acf49");
  std::vector<std::uint8_t> opened(text.size());
  ASSERT_TRUE(cipher.open(n, aad, sealed, opened.data()));
  EXPECT_EQ(opened, bytes_of(text));
  // Changes byte 20 from 0x54 to 0x55. The first 16 nonce bytes go into the subkey and the last 8
  // into the inner cipher's nonce, so a cipher that ignored the tail would still open this.
  n[20] ^= 1;  // the part of the nonce that is not in the subkey
  EXPECT_FALSE(cipher.open(n, aad, sealed, opened.data()));
  // With a two-byte key the object can still be constructed, and seal reports the problem by
  // returning false.
  EXPECT_FALSE(XChaCha20Poly1305(unhex("0011")).seal(n, {}, {}, sealed.data()));
}

TEST(Digest, KnownAnswers) {
  EXPECT_EQ(hex(sha224(as_bytes("abc"))), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7");
  EXPECT_EQ(hex(hmac_sha256(as_bytes("key"), as_bytes("The quick brown fox jumps over the lazy dog"))),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  // The nine digits are the customary check input for CRC-32, and this is the result for the
  // reflected variant used by zip and Ethernet.
  EXPECT_EQ(crc32(as_bytes("123456789")), 0xCBF43926u);
  EXPECT_EQ(fnv1a32(as_bytes("a")), 0xE40C292Cu);
  // This is the 32-bit FNV offset basis, the value the hash holds before any byte is mixed in.
  EXPECT_EQ(fnv1a32(as_bytes("")), 0x811C9DC5u);

  // The size of okm sets how much is derived. SHA-1 yields 20 bytes a round, so 42 needs three
  // rounds with just 2 bytes taken from the last.
  std::vector<std::uint8_t> okm(42);
  ASSERT_TRUE(hkdf_sha1(std::vector<std::uint8_t>(11, 0x0b), unhex("000102030405060708090a0b0c"),
                        unhex("f0f1f2f3f4f5f6f7f8f9"), okm));
  EXPECT_EQ(hex(okm), "085a01ea1b10f36933068b56efa5ad81a4f14b822f5b091568a9cdd4f155fda2c22e422478d305f3f896");

  // Two MD5 rounds for 32 bytes; the 16-byte key is the prefix.
  EXPECT_EQ(hex(evp_bytes_to_key("barfoo!", 32)),
            "b3adc47839e047eb228870526dc8fc30b347287ffca3045dcea06b3fdf090acb");
  EXPECT_EQ(hex(evp_bytes_to_key("barfoo!", 16)), "b3adc47839e047eb228870526dc8fc30");
}

TEST(AesBlock, EncryptsTheStandardBlockAndBack) {
  // FIPS 197 appendix C.1 and C.3.
  const auto plain = unhex("00112233445566778899aabbccddeeff");
  struct Case {
    const char* name;
    const char* key;
    const char* cipher;
  };
  // The key length alone picks the AES variant: 16 bytes for the first case, 32 for the second,
  // with the same plaintext for both.
  const Case cases[] = {
      {"aes-128", "000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"aes-256", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AesBlock aes(unhex(c.key));
    std::array<std::uint8_t, 16> out{}, back{};
    ASSERT_TRUE(aes.encrypt(std::span<const std::uint8_t, 16>(plain.data(), 16), out));
    EXPECT_EQ(hex(out), c.cipher);
    // Decrypts the block just produced, so if the ciphertext check above fails, this still tells
    // whether the two directions agree with each other.
    ASSERT_TRUE(aes.decrypt(out, back));
    EXPECT_EQ(hex(back), hex(plain));
  }
  std::array<std::uint8_t, 16> out{};
  // A two-byte key fits no AES variant; the failure comes from encrypt, not from the constructor.
  EXPECT_FALSE(AesBlock(unhex("0001")).encrypt(std::span<const std::uint8_t, 16>(plain.data(), 16), out));
}

// SHAKE128 works in blocks of 168 bytes, so 400 bytes of output need three of them. Each seed is
// squeezed once in a single call and once in pieces, and both must give the same stream.
TEST(Shake128, StreamsTheSameBytesInAnyPieces) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> seed;
    const char* expected;  // 400 bytes of output
  };
  // At 200 bytes the seed overruns one 168-byte block, so absorbing has to permute the state
  // partway through.
  std::vector<std::uint8_t> long_seed(200);
  for (std::size_t i = 0; i < long_seed.size(); ++i) long_seed[i] = static_cast<std::uint8_t>(i);
  const Case cases[] = {
      {"empty seed", {},
       "7f9c2ba4e88f827d616045507605853ed73b8093f6efbc88eb1a6eacfa66ef263cb1eea988004b93103cfb0aeefd2a68"
       "6e01fa4a58e8a3639ca8a1e3f9ae57e235b8cc873c23dc62b8d260169afa2f75ab916a58d974918835d25e6a435085b2"
       "badfd6dfaac359a5efbb7bcc4b59d538df9a04302e10c8bc1cbf1a0b3a5120ea17cda7cfad765f5623474d368ccca8af"
       "0007cd9f5e4c849f167a580b14aabdefaee7eef47cb0fca9767be1fda69419dfb927e9df07348b196691abaeb580b32d"
       "ef58538b8d23f87732ea63b02b4fa0f4873360e2841928cd60dd4cee8cc0d4c922a96188d032675c8ac850933c7aff15"
       "33b94c834adbb69c6115bad4692d8619f90b0cdf8a7b9c264029ac185b70b83f2801f2f4b3f70c593ea3aeeb613a7f1b"
       "1de33fd75081f592305f2e4526edc09631b10958f464d889f31ba010250fda7f1368ec2967fc84ef2ae9aff268e0b170"
       "0affc6820b523a3d917135f2dff2ee06bfe72b3124721d4a26c04e53a75e30e73a7a9c4a95d91c55d495e9f51dd0b5e9"
       "d83c6d5e8ce803aa62b8d654db53d09b"},
      {"seed longer than the rate", long_seed,
       "0c4234ca1e31801ae606f8b8d8e0665c66f42a21d601c2681858a92c79ad5d69e143c3b1393dd894e7abd5621b0d877f"
       "3573a34245e6b911f671081664a5fa53f778886cb56bdba60b2e8d21bd5b68b2f03f7db45fab8bec05d5869227359673"
       "93f6c99991150acb1dcbfe12e54793975742408b347feedeabfeb77f9bbc70f3b14024309f530cc8919ed69e58b9b8ec"
       "e0cf40db1b7a33d1329885e9ca4004b1fba4bad349b3f98d635b9775fc9cb1027c1e431756302e109614ff269d8415f4"
       "3b504fbdff98605f9bf8a5ac0120f6e2403cc38fc07c6dfe2575f52f208cdf030b9fbdc20ecf6cbff7ff8e22744c70b2"
       "5e3fa55eca18d67f3767f095f03856264588cf1fd09f29da759c2e849b1f345feebde0f271a418c12e126fbe086095b9"
       "433e06a84f609a0c91793cc7379342c5822870da2c37ea464a0ad2d778678a33d40bc054dfe5f39fcf3dae74a1e11e5c"
       "62dfab35b73cd2ecf088cc55d9724862c7641051d76a524264402261d3d8f601fee6ee2f71a7379d317fde494491ec87"
       "3fa6be71b2cf3888ff169e5a98c7fa85"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shake128 whole(c.seed);
    std::vector<std::uint8_t> all(400);
    whole.squeeze(all);
    EXPECT_EQ(hex(all), c.expected);

    Shake128 pieces(c.seed);
    std::vector<std::uint8_t> joined;
    // The first three sizes add up to 168 and stop exactly on a block edge, the next starts a new
    // block with one byte, and the final 167 cross the edge at 336. The total is 400, the length
    // of the reference, and must not exceed it.
    for (std::size_t size : {1, 2, 165, 1, 64, 167}) {
      std::vector<std::uint8_t> part(size);
      pieces.squeeze(part);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(hex(joined), hex(std::span(all).first(joined.size())));
  }
  Shake128 words({});
  // The stream for this seed starts 7f 9c 2b a4, so words are read high byte first and two at a
  // time; low byte first would give 0x9c7f.
  EXPECT_EQ(words.next_u16(), 0x7f9c);
  EXPECT_EQ(words.next_u16(), 0x2ba4);
}

// The input pattern of the published BLAKE3 vectors: byte i is i % 251.
std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // As 251 does not divide the 1024-byte chunk size, chunks start at different points of the
  // pattern: the second begins with 1024 % 251 = 20. Hashing chunks in the wrong order would
  // therefore show.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
  return v;
}

// Runs a shell command and returns its standard output without trailing newlines and spaces. If
// the pipe cannot be opened the result is empty, and the exit status is not looked at, so a
// failing command shows up as a digest mismatch in the caller.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(Blake3, EmptyInputDigest) {
  std::array<std::uint8_t, 32> out{};
  // Finalizing with no update hashes zero bytes; the size of out sets the digest length.
  Blake3().finalize(out);
  EXPECT_EQ(hex(out), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Blake3, AgreesWithB3sumInEveryMode) {
  // A missing tool fails the test instead of skipping it, and it does so before the temporary
  // directory is created.
  ASSERT_EQ(std::system("command -v b3sum >/dev/null"), 0) << "b3sum is missing (apt-get install b3sum)";
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("blake3-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Exactly 32 characters, the key size BLAKE3 requires. The file is written without a newline,
  // because b3sum would read that as a 33rd byte.
  const std::string key_text = "whats the Elvish word for friend";
  // Placed between single quotes on a shell command line below, so it must not contain one itself.
  const std::string context = "BLAKE3 2019-12-27 16:29:52 test vectors context";
  { std::ofstream(dir / "key", std::ios::binary) << key_text; }
  // Lengths around the chunk and tree boundaries.
  for (std::size_t n : {0, 1, 63, 64, 65, 1023, 1024, 1025, 2048, 2049, 3072, 3073, 4096, 4097, 5121,
                        8193, 16384, 31744, 102400}) {
    SCOPED_TRACE(n);
    const auto input = pattern(n);
    const auto file = dir / "input";
    {
      // Opening truncates the previous round's input, and the enclosing braces close and flush the
      // file before b3sum reads it.
      std::ofstream f(file, std::ios::binary);
      f.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(n));
    }
    // 131 bytes is two 64-byte output blocks and three more, so extended output is covered as well
    // as the usual 32 bytes. Without --no-names the file name would follow the digest and break
    // the comparison.
    const std::string args = " --length 131 --no-names " + file.string();
    std::vector<std::uint8_t> out(131);

    // For n = 1025 the loop below feeds 700 and then 325 bytes, the second crossing the 1024-byte
    // chunk edge. For n = 0 it makes no update at all.
    Blake3 plain;
    // Odd-sized updates cross block and chunk edges at different places.
    for (std::size_t at = 0; at < n; at += 700) plain.update(std::span(input).subspan(at, std::min<std::size_t>(700, n - at)));
    plain.finalize(out);
    EXPECT_EQ(hex(out), run("b3sum" + args));

    const auto key = bytes_of(key_text);
    Blake3 keyed = Blake3::keyed(std::span<const std::uint8_t, 32>(key.data(), 32));
    // Here the input goes in as one update, in contrast to the pieces above.
    keyed.update(input);
    keyed.finalize(out);
    // In keyed mode b3sum takes the key from standard input, so the data has to be named as a file
    // argument.
    EXPECT_EQ(hex(out), run("b3sum --keyed" + args + " < " + (dir / "key").string()));

    // Overwrites the same 131-byte buffer the two earlier modes used, which is why each result is
    // compared before the next is computed.
    blake3_derive_key(context, input, out);
    EXPECT_EQ(hex(out), run("b3sum --derive-key '" + context + "'" + args));
  }
  // Digest mismatches use EXPECT, which lets the test carry on, so the directory is removed after
  // those too.
  std::filesystem::remove_all(dir);
}

}  // namespace
