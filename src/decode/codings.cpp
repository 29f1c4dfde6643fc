// Content codings of a request body.
//
//   content-encoding = item *( "," item )
//   item             = *" " name        ; leading blanks dropped, trailing ones kept
//   name             = "gzip" | "deflate" | "br" | "brotli"   ; exact, lower case
//
// Items are undone in the order listed, each on the result of the one before. The first item that
// is none of these ends the undoing: alone, the body is used as received; otherwise the body as
// undone so far (empty when it is the first item).
//
//   gzip    = 1*member       ; RFC 1952; concatenated members are joined, like gunzip(1)
//   deflate = zlib-stream    ; RFC 1950, nothing after it
//   br      = brotli-stream  ; RFC 7932, nothing after it
//
// Every decoder is streamed into a bounded output: decoding stops with an error as soon as the
// output would pass kMaxBodySize, so a small bomb never fills more than that. (A large output is
// given room that is mapped apart from the allocator's arenas and never touched beyond what it
// holds: see keepOutOfArenas.)
#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/free_memory.hpp"
#include "decode/kinds.hpp"
#include "http/limits.hpp"

namespace quorvane::decode {
namespace {

constexpr std::size_t kChunk = 16384;

Error tooLarge() {
  return fail("decoded body is larger than " + std::to_string(http::kMaxBodySize) + " bytes");
}

// Room for the next piece of output: one byte beyond the limit is let through so that passing
// it can be seen.
std::size_t roomLeft(const std::string& out) {
  return std::min<std::size_t>(kChunk, http::kMaxBodySize + 1 - out.size());
}

// Appends decoded bytes. The text grows by doubling, but once that would pass half the limit it
// goes straight to the limit plus one, so a bomb holds at most that much (and never twice it,
// which a doubling past the limit would).
void append(std::string& out, const void* data, std::size_t size) {
  if (out.size() + size > out.capacity()) {
    constexpr std::size_t kMost = http::kMaxBodySize + 1;
    std::size_t grown = std::max(2 * out.capacity(), out.size() + size);
    if (grown > kMost / 2) grown = kMost;
    out.reserve(grown);
  }
  out.append(static_cast<const char*>(data), size);
  keepOutOfArenas(out);  // room that is reserved, not touched
}

// Inflates zlib (RFC 1950) or gzip (RFC 1952) data. gzip data may hold several members.
Result<std::string> inflateAll(std::string_view data, bool gzip) {
  z_stream zs{};
  if (inflateInit2(&zs, gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) {
    return fail("cannot set up the decompressor");
  }
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};

  auto* next = reinterpret_cast<const Bytef*>(data.data());
  std::size_t left = data.size();
  std::string out;
  unsigned char buffer[kChunk];
  for (;;) {
    if (zs.avail_in == 0 && left > 0) {
      zs.next_in = const_cast<Bytef*>(next);
      zs.avail_in = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
      next += zs.avail_in;
      left -= zs.avail_in;
    }
    const std::size_t room = roomLeft(out);
    zs.next_out = buffer;
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    append(out, buffer, room - zs.avail_out);
    if (out.size() > http::kMaxBodySize) return tooLarge();
    switch (rc) {
      case Z_OK:
        break;
      case Z_STREAM_END:
        if (zs.avail_in == 0 && left == 0) return out;
        if (!gzip) return fail("data after the end of the zlib stream");
        inflateReset(&zs);  // the next gzip member; garbage fails on its header
        break;
      case Z_BUF_ERROR:  // no progress although there was room: the input ended early
        return fail("unexpected end of compressed data");
      case Z_NEED_DICT:
        return fail("compressed data needs a preset dictionary");
      case Z_MEM_ERROR:
        return fail("out of memory while decompressing");
      default:
        return fail(std::string("invalid compressed data: ") +
                    (zs.msg != nullptr ? zs.msg : "corrupt stream"));
    }
  }
}

Result<std::string> unbrotli(std::string_view data) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("cannot set up the decompressor");
  struct End {
    BrotliDecoderState* state;
    ~End() { BrotliDecoderDestroyInstance(state); }
  } end{state};

  auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t avail_in = data.size();
  std::string out;
  std::uint8_t buffer[kChunk];
  for (;;) {
    const std::size_t room = roomLeft(out);
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = room;
    const BrotliDecoderResult rc =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    append(out, buffer, room - avail_out);
    if (out.size() > http::kMaxBodySize) return tooLarge();
    switch (rc) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return fail("data after the end of the Brotli stream");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return fail("unexpected end of compressed data");
      default: {
        std::string_view name = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
        if (name.starts_with('_')) name.remove_prefix(1);  // "_ERROR_FORMAT_..."
        return fail("invalid Brotli data (" + std::string(name) + ")");
      }
    }
  }
}

Result<std::string> inflateZlib(std::string_view data) {
  return inflateAll(data, false);
}

}  // namespace

Result<std::string> gunzip(std::string_view data) {
  return inflateAll(data, true);
}

Result<std::string> undoContentCodings(std::string_view content_encoding, std::string body) {
  if (content_encoding.empty()) return body;
  std::string_view rest = content_encoding;
  bool first = true;
  for (;;) {
    const std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    item.remove_prefix(std::min(item.find_first_not_of(' '), item.size()));

    Result<std::string> (*undo)(std::string_view) = nullptr;
    if (item == "gzip") {
      undo = gunzip;
    } else if (item == "deflate") {
      undo = inflateZlib;
    } else if (item == "br" || item == "brotli") {
      undo = unbrotli;
    } else {
      // An unknown coding ends the undoing; alone it leaves the body as received.
      const bool only = first && comma == std::string_view::npos;
      if (first && !only) body.clear();
      return body;
    }
    auto undone = undo(body);
    if (!undone) {
      return fail("cannot undo content coding " + std::string(item) + ": " + undone.error().text);
    }
    body = std::move(*undone);
    if (comma == std::string_view::npos) return body;
    rest.remove_prefix(comma + 1);
    first = false;
  }
}

}  // namespace quorvane::decode
