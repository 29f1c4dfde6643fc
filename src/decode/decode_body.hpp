#pragma once
// Filling a record from the request body, and reading query parameters. Start here.
//
//   store::info record;
//   if (auto decoded = decode::decodeBody(ctx.request(), record); !decoded)
//     report("parse failed: ", decoded.error().text);
//   std::string name = decode::queryParam(ctx.request(), "name");
//
// The media type (Content-Type, last field counts, lower-cased, structured-syntax suffix
// reduced, cut at the first semicolon, no trimming) chooses the decoder: "...json" (at least four
// bytes), "application/x-www-form-urlencoded", "multipart/form-data", "text/xml" or
// "application/xml"; anything else fails with "Unprocessable Entity" and the body is not read.
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "http/request.hpp"
#include "store/records.hpp"

namespace quorvane::decode {

// Fills `record` from the body. Only ever sets fields; on an error the record keeps what was set
// before the failure (nothing, for most failures).
Result<> decodeBody(const http::Request& request, store::info& record);
Result<> decodeBody(const http::Request& request, store::info_modify& record);

// The value of the first query parameter whose decoded name equals `name` byte for byte; empty
// text when there is none. Never fails.
std::string queryParam(const http::Request& request, std::string_view name);

}  // namespace quorvane::decode
