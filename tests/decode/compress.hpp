/*
 * Compresses one block over and over and returns the compressed bytes as a string. Both encoders
 * run the same loop: a pass for each repetition hands over the block, and one more pass without
 * input finishes the stream. Output leaves through a 16 KiB stack buffer, so only the compressed
 * result grows. The helpers for a single text are the same loops with a count of one.
 */
#pragma once
// Encoders for the content-coding tests: gzip, zlib and Brotli, streamed so that large inputs
// can be made from a repeated block without holding them whole.
#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorvane::testing {

// `block` repeated `times` times, compressed as gzip (gzip = true) or zlib data.
inline std::string deflateRepeated(std::string_view block, std::size_t times, bool gzip) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&zs, 6, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out;
  unsigned char buffer[16384];
  // Runs times + 1 passes; the extra one only finishes, so times = 0 still gives a complete stream
  // of empty data.
  for (std::size_t i = 0; i <= times; ++i) {
    const bool last = i == times;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    zs.avail_in = last ? 0 : static_cast<uInt>(block.size());
    int rc;
    // A full buffer may mean that more output is waiting, so deflate is called again. The last
    // pass goes on until the stream's end is reported.
    do {
      zs.next_out = buffer;
      zs.avail_out = sizeof buffer;
      rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<char*>(buffer), sizeof buffer - zs.avail_out);
    } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  deflateEnd(&zs);
  return out;
}

inline std::string brotliRepeated(std::string_view block, std::size_t times) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, 5);
  std::string out;
  std::uint8_t buffer[16384];
  for (std::size_t i = 0; i <= times; ++i) {
    const bool last = i == times;
    auto* next_in = reinterpret_cast<const std::uint8_t*>(block.data());
    std::size_t avail_in = last ? 0 : block.size();
    // Input left over, output still held, or an unfinished stream on the last pass each call for
    // another round.
    do {
      std::uint8_t* next_out = buffer;
      std::size_t avail_out = sizeof buffer;
      BrotliEncoderCompressStream(state, last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS,
                                  &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buffer), sizeof buffer - avail_out);
    } while (avail_in > 0 || BrotliEncoderHasMoreOutput(state) ||
             (last && !BrotliEncoderIsFinished(state)));
  }
  BrotliEncoderDestroyInstance(state);
  return out;
}

inline std::string gzipped(std::string_view text) {
  return deflateRepeated(text, 1, true);
}
inline std::string zlibbed(std::string_view text) {
  return deflateRepeated(text, 1, false);
}
inline std::string brotlied(std::string_view text) {
  return brotliRepeated(text, 1);
}

}  // namespace quorvane::testing
