// Writes the seed inputs of fuzz_link into the directory given: valid
// response frames of each payload kind and size class, and a few broken
// ones, each behind the two control bytes fuzz_link reads first.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/link/link_fakes.h"

using vr::testing::Bytes;
using vr::testing::FrameSpec;
using vr::testing::numbered;
using vr::testing::response_frame;

// Builds fifteen response frames and writes two seed files for each into the directory argv[1],
// one without a read cap and one with a cap of 100 bytes. A file holds the cap, the delay byte and
// the frame twice over. The exit code is 2 for wrong usage and 1 when a file cannot be opened,
// which leaves the files written so far in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  Bytes dump = numbered(6242);
  // numbered() would leave 192 here; the two dumps differ in this byte alone, 0 against 2.
  dump[97] = 0;
  Bytes dump_fft = dump;
  dump_fft[97] = 2;
  const std::vector<Bytes> frames = {
      response_frame(FrameSpec().code(0x4B).type(31).payload(dump)),
      response_frame(FrameSpec().code(0x4B).type(31).payload(dump_fft)),
      response_frame(FrameSpec().type(4).payload(numbered(512))),
      response_frame(FrameSpec().type(6).payload(numbered(1024))),
      response_frame(FrameSpec().type(7).payload(numbered(1024))),
      response_frame(FrameSpec().type(8).payload(numbered(1024))),
      response_frame(FrameSpec().type(9).payload(numbered(96))),
      response_frame(FrameSpec().type(15).payload(numbered(249))),
      response_frame(FrameSpec().type(30)),
      response_frame(FrameSpec().type(32).payload(numbered(116))),
      response_frame(FrameSpec().type(5).payload(numbered(117))),
      response_frame(FrameSpec().type(20).payload(numbered(8180))),
      response_frame(FrameSpec().type(9).payload(numbered(96)).marker(267)),
      response_frame(FrameSpec().type(9).declared_length(8181)),
      response_frame(FrameSpec().type(9).payload(numbered(96)).trailer(0)),
  };
  int written = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    for (int cap : {0, 100}) {
      // Even frames get a delay of 90 * 8 = 720 ms, above the 666 ms threshold, and odd ones none.
      // A cap of 100 is below the 128-byte block, so no single read can fill one.
      Bytes input = {static_cast<std::uint8_t>(cap), static_cast<std::uint8_t>(i % 2 ? 0 : 90)};
      input.insert(input.end(), frames[i].begin(), frames[i].end());
      // Two exchanges in one stream: the frame answered twice.
      input.insert(input.end(), frames[i].begin(), frames[i].end());
      std::string path = std::string(argv[1]) + "/seed_" + std::to_string(i) + "_" + std::to_string(cap);
      // The directory must exist already, since fopen creates none; files of an earlier run are
      // overwritten.
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (f == nullptr) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      std::fwrite(input.data(), 1, input.size(), f);
      std::fclose(f);
      ++written;
    }
  }
  return written > 0 ? 0 : 1;
}
