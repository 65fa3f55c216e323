// Replays a fuzz target's committed corpus as an ordinary test: every file
// of the folder NW_FUZZ_CORPUS goes through LLVMFuzzerTestOneInput once.
// A wrong result stops the target itself (NW_FUZZ_CHECK), as under
// libFuzzer.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(Replay, EveryFileOfTheCorpus) {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(NW_FUZZ_CORPUS)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A failed check aborts: the last name printed is the input's.
    std::fprintf(stderr, "replaying %s\n", entry.path().filename().c_str());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++replayed;
  }
  EXPECT_GT(replayed, 0) << "no corpus in " << NW_FUZZ_CORPUS;
}
