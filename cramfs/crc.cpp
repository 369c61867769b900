#include "cramfs/crc.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PELAGROVE_CRC_FOLDING 1
#endif

namespace cramfs {

namespace {

#ifdef PELAGROVE_CRC_FOLDING

#define PELAGROVE_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

PELAGROVE_FOLDING_TARGET __m128i Load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// A lane of 16 bytes moved on by the distance that `k` stands for, and the bytes there added.
PELAGROVE_FOLDING_TARGET __m128i FoldLane(__m128i lane, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)),
      next);
}

// Folds `size` bytes (at least 64, a multiple of 16) into `state`, the CRC without zlib's
// inversions before and after, as Linux's crc32-pclmul does (Intel's "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ Instruction"): four lanes of 16 bytes folded 64 bytes on,
// then into one, then 128 bits reduced to 32 by Barrett's method. The constants are powers of x
// modulo the reflected polynomial 0x1db710641.
PELAGROVE_FOLDING_TARGET std::uint32_t Fold(std::uint32_t state, const unsigned char* data,
                                            std::size_t size) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = Load(data + 16), x3 = Load(data + 32), x4 = Load(data + 48);
  for (data += 64, size -= 64; size >= 64; data += 64, size -= 64) {
    x1 = FoldLane(x1, k1k2, Load(data));
    x2 = FoldLane(x2, k1k2, Load(data + 16));
    x3 = FoldLane(x3, k1k2, Load(data + 32));
    x4 = FoldLane(x4, k1k2, Load(data + 48));
  }
  x1 = FoldLane(FoldLane(FoldLane(x1, k3k4, x2), k3k4, x3), k3k4, x4);
  for (; size >= 16; data += 16, size -= 16) x1 = FoldLane(x1, k3k4, Load(data));
  // 128 bits to 64, then to 32, then Barrett's reduction to the CRC.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00));
  const __m128i quotient =
      _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10), low32);
  x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(quotient, poly, 0x00));
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool CanFold() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

#endif

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
#ifdef PELAGROVE_CRC_FOLDING
  if (size >= 64 && CanFold()) {
    const std::size_t folded = size & ~std::size_t{15};
    crc = ~Fold(~crc, bytes, folded);
    bytes += folded;
    size -= folded;
  }
#endif
  return static_cast<std::uint32_t>(crc32_z(crc, bytes, size));
}

std::uint32_t CombineCrc(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
  // Combined with the CRC 0, a CRC is only moved on by the length: a long piece in steps.
  constexpr std::uint64_t kStep = std::uint64_t{1} << 30;
  uLong crc = first;
  for (; second_length > kStep; second_length -= kStep) crc = crc32_combine(crc, 0, kStep);
  return static_cast<std::uint32_t>(
      crc32_combine(crc, second, static_cast<z_off_t>(second_length)));
}

}  // namespace cramfs
