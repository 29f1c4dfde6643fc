/*
 * Checks the undoing of content codings by encoding a known text with the test helpers and
 * decoding it again. Intact bodies must give the text back, and damaged, truncated or overlong
 * ones must fail with a message. The last tests concern size: output may reach the body limit but
 * not pass it, and a body that expands far beyond it must be refused without the memory for its
 * full output being touched.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "decode/compress.hpp"
#include "decode/kinds.hpp"
#include "http/limits.hpp"
#include "support/proc_figures.hpp"

namespace quorvane::decode {
namespace {

using testing::brotlied;
using testing::gzipped;
using testing::kSanitized;
using testing::zlibbed;

const std::string kText = R"({"user_name":"a"})";

TEST(ContentCodings, UndoneInTheOrderListed) {
  struct Case {
    const char* encoding;
    std::string body;
  };
  // The first item listed is the outermost layer: "gzip, br" goes with gzipped(brotlied(kText)),
  // so gzip is undone first and br works on its output.
  const Case cases[] = {
      {"", kText},
      {"gzip", gzipped(kText)},
      {"deflate", zlibbed(kText)},
      {"br", brotlied(kText)},
      {"brotli", brotlied(kText)},
      {"gzip, br", gzipped(brotlied(kText))},
      {"br,deflate", brotlied(zlibbed(kText))},
      {"   gzip", gzipped(kText)},
      {"gzip, identity", gzipped(kText)},  // an unknown later item keeps what was undone
      {"gzip,", gzipped(kText)},
      {"identity", kText},  // an unknown only item: the body as received
      {"GZIP", kText},
      {"gzip ", kText},  // blanks at the end of an item are kept, so it is unknown
  };
  for (const Case& c : cases) {
    auto undone = undoContentCodings(c.encoding, c.body);
    ASSERT_TRUE(undone) << c.encoding << ": " << undone.error().text;
    EXPECT_EQ(*undone, kText) << c.encoding;
  }
}

// Unlike a single unknown item, which leaves the body as received, this succeeds with nothing in
// it.
TEST(ContentCodings, UnknownFirstOfSeveralItemsGivesEmptyBody) {
  for (const char* encoding : {"identity, gzip", ", gzip", "x,y"}) {
    auto undone = undoContentCodings(encoding, gzipped(kText));
    ASSERT_TRUE(undone) << encoding;
    EXPECT_EQ(*undone, "") << encoding;
  }
}

TEST(ContentCodings, BrokenDataFails) {
  const std::string gz = gzipped(kText);
  const std::string zl = zlibbed(kText);
  const std::string br = brotlied(kText);
  std::string badCrc = gz;
  // A gzip member ends with 4 bytes of CRC and 4 of length, so the sixth byte from the end lies in
  // the CRC and the length stays correct.
  badCrc[gz.size() - 6] ^= 0x7f;  // CRC no longer matches
  struct Case {
    const char* encoding;
    std::string body;
  };
  const Case cases[] = {
      {"gzip", ""},
      {"gzip", kText},
      {"gzip", gz.substr(0, gz.size() - 4)},  // length trailer cut off
      {"gzip", gz.substr(0, gz.size() / 2)},
      {"gzip", gz + "garbage"},
      {"gzip", badCrc},
      {"deflate", ""},
      {"deflate", gz},  // gzip data is not zlib data
      {"deflate", zl.substr(0, zl.size() - 1)},
      {"deflate", zl + "x"},
      {"br", ""},
      {"br", br.substr(0, br.size() - 1)},
      {"br", br + "x"},
      {"br", kText},
      {"gzip, br", gz},  // the second item fails on the first one's output
  };
  for (const Case& c : cases) {
    auto undone = undoContentCodings(c.encoding, c.body);
    EXPECT_FALSE(undone) << c.encoding << " " << c.body.size();
    if (!undone) {
      EXPECT_NE(undone.error().text, "") << c.encoding;
    }
  }
}

TEST(ContentCodings, ConcatenatedGzipMembersAreJoined) {
  // The gzip format allows several members in a row, so the second one is data here, while
  // "garbage" after a member is an error above.
  auto undone = gunzip(gzipped("ab") + gzipped("cd"));
  ASSERT_TRUE(undone) << undone.error().text;
  EXPECT_EQ(*undone, "abcd");
}

TEST(ContentCodings, OutputUpToTheLimitIsKept) {
  const std::string at_limit(http::kMaxBodySize, 'x');
  // One byte more than the limit, to catch a comparison that is off by one.
  const std::string over = at_limit + "y";
  struct Case {
    const char* encoding;
    std::string (*encode)(std::string_view);
  };
  const Case cases[] = {{"gzip", gzipped}, {"deflate", zlibbed}, {"br", brotlied}};
  for (const Case& c : cases) {
    auto kept = undoContentCodings(c.encoding, c.encode(at_limit));
    ASSERT_TRUE(kept) << c.encoding << ": " << kept.error().text;
    EXPECT_EQ(kept->size(), http::kMaxBodySize) << c.encoding;
    EXPECT_FALSE(undoContentCodings(c.encoding, c.encode(over))) << c.encoding;
  }
}

// Resident memory of this process, and its peak since the last reset: what a bomb makes the
// decoder touch (room reserved but never touched costs nothing).
std::size_t statusFigure(const char* name) {
  // The status file gives these figures in kB.
  return testing::procFigure(getpid(), "status", name) * 1024;
}
void resetPeak() {
  // Writing 5 sets the kernel's peak figure (VmHWM) back to the present resident size.
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST(ContentCodings, BombsStopAtTheLimitWithBoundedMemory) {
  // 100 repeats of this 1 MiB block make 100 MiB of output, 25 times the 4194304 bytes named in
  // the error.
  const std::string zeros(1 << 20, '\0');
  const std::size_t megabytes = 100;
  struct Case {
    const char* encoding;
    std::string body;
  };
  const Case cases[] = {
      {"gzip", testing::deflateRepeated(zeros, megabytes, true)},
      {"deflate", testing::deflateRepeated(zeros, megabytes, false)},
      {"br", testing::brotliRepeated(zeros, megabytes)},
      // A small bomb inside a second layer.
      {"gzip, br", gzipped(testing::brotliRepeated(zeros, megabytes))},
  };
  for (const Case& c : cases) {
    const std::size_t before = statusFigure("VmRSS:");
    // Without the reset the peak of an earlier test or case would be counted as this one's. The
    // body was built before the first figure was taken, so its memory is not part of the
    // difference.
    resetPeak();
    auto undone = undoContentCodings(c.encoding, c.body);
    const std::size_t peak = statusFigure("VmHWM:");
    ASSERT_FALSE(undone) << c.encoding;
    EXPECT_EQ(undone.error().text.find("larger than 4194304 bytes") != std::string::npos, true)
        << undone.error().text;
    // Sanitizers add memory of their own, which would make the bound meaningless.
    if (!kSanitized) {
      EXPECT_LT(peak - before, 2 * http::kMaxBodySize) << c.encoding;
    }
  }
}

}  // namespace
}  // namespace quorvane::decode
