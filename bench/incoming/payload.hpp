#pragma once

// What the read figures carry: a 64 MiB file of pseudo-random bytes (nothing in the path can
// shortcut it), read in 1 MiB pieces, and the checksum the page must arrive at.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

inline constexpr std::size_t FILE_BYTES = 64u << 20;
inline constexpr std::size_t PIECE_BYTES = 1u << 20;
inline constexpr std::size_t PIECES = FILE_BYTES / PIECE_BYTES;
// Pieces read before the clock starts, so that the page's and the engine's first-use work is
// not counted.
inline constexpr std::size_t WARM_UP_PIECES = 4;

// The file's bytes: a xorshift sequence, the same in every program.
inline std::string payload_bytes() {
  std::string bytes(FILE_BYTES, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15u;
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<char>(state >> (8 * k));
  }
  return bytes;
}

// 32-bit FNV-1a, which the page computes too (Math.imul) over what it decoded.
inline std::uint32_t checksum(const std::string& bytes) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char byte : bytes) hash = (hash ^ byte) * 16777619u;
  return hash;
}

// The page's read loop. `fetch` is a JavaScript function of a piece index answering a promise
// of that piece in Base64. The page decodes every piece, times the full file after a warm-up,
// then checks what it decoded, and puts "done:<MB/s>:<checksum>:<decoder>" or "failed:<why>"
// in the document title.
inline std::string read_loop(const std::string& fetch) {
  return "(async () => { try { const fetch = " + fetch +
         "; const native = typeof Uint8Array.fromBase64 === 'function';"
         " const decode = native ? (text) => Uint8Array.fromBase64(text) : (text) => {"
         " const binary = atob(text); const out = new Uint8Array(binary.length);"
         " for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i); return out; };"
         " for (let i = 0; i < " +
         std::to_string(WARM_UP_PIECES) +
         "; i++) decode(await fetch(i)); const pieces = []; const start = performance.now();"
         " for (let i = 0; i < " +
         std::to_string(PIECES) +
         "; i++) pieces.push(decode(await fetch(i))); const ms = performance.now() - start;"
         " let hash = 2166136261; let total = 0; for (const piece of pieces) { total +="
         " piece.length; for (let i = 0; i < piece.length; i++) hash = Math.imul(hash ^ piece[i],"
         " 16777619); } if (total !== " +
         std::to_string(FILE_BYTES) +
         ") throw new Error('decoded ' + total + ' bytes'); document.title = 'done:' + (total /"
         " 1e6) / (ms / 1000) + ':' + (hash >>> 0) + ':' + (native ? 'Uint8Array.fromBase64' :"
         " 'atob'); } catch (e) { document.title = 'failed:' + e; } })();";
}

// Takes what follows "done:" in the title read_loop leaves and prints "<MB/s> <decoder>" if the
// page decoded the bytes whose checksum is `expected`; otherwise says so on standard error and
// answers false.
inline bool report_read(const std::string& figures, std::uint32_t expected) {
  double rate = 0;
  unsigned long hash = 0;
  char decoder[64] = {};
  if (std::sscanf(figures.c_str(), "%lf:%lu:%63s", &rate, &hash, decoder) != 3 ||
      hash != expected) {
    std::fprintf(stderr, "bench: the page decoded other bytes (done:%s)\n", figures.c_str());
    return false;
  }
  std::printf("%.1f %s\n", rate, decoder);
  return true;
}

}  // namespace bench
