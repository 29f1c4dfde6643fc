/*
 * Encodes a whole text in memory as gzip, zlib or Brotli data, with one encoder call into a buffer
 * sized beforehand. Each result is then cut to the length the encoder reports. An encoder failure
 * aborts through require instead of returning an error.
 */
#pragma once
// One-shot encoders for the content codings, to make coded bodies from fuzz input.
#include <brotli/encode.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"

namespace quorvane::fuzz {

// gzip (gzip = true, RFC 1952) or zlib (RFC 1950) data of `text`.
inline std::string deflated(std::string_view text, bool gzip) {
  z_stream zs{};
  // Adding 16 to the window bits selects the gzip wrapper; level 1 favours speed over size.
  require(deflateInit2(&zs, 1, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8,
                       Z_DEFAULT_STRATEGY) == Z_OK,
          "deflateInit2");
  // The bound depends on the stream's settings, so it is asked for after deflateInit2.
  std::string out(deflateBound(&zs, static_cast<uLong>(text.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  require(deflate(&zs, Z_FINISH) == Z_STREAM_END, "deflate finishes in one call");
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string brotlied(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
  // A size of 0 means Brotli could not give a bound.
  std::string out(size == 0 ? text.size() + 1024 : size, '\0');
  // Passed in as the buffer's capacity, size comes back as the encoded length.
  size = out.size();
  require(BrotliEncoderCompress(2, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_TRUE,
          "BrotliEncoderCompress");
  out.resize(size);
  return out;
}

}  // namespace quorvane::fuzz
