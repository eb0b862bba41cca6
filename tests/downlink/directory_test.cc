// The directory put together from directory frames as pi_pacsat and
// PacSatSW cut them: 182 header bytes a frame, the E bit only on a header
// shorter than that, t_old 0 on the server's first file.
#include "downlink/directory.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/pacsat_files.h"

namespace tovrank::downlink {
namespace {

using test::pacsat_file_with_header;

// Reads the file once and cuts it at the length read_header reports, so a test gets the exact
// header bytes without the body. A header that is not whole is an EXPECT failure, as a fatal
// ASSERT cannot stand in a function that returns a value; the test is then marked failed but runs
// on.
std::string header_of(const std::string& file) {
  HeaderSummary summary;
  EXPECT_EQ(read_header(file, summary), HeaderState::whole);
  return file.substr(0, summary.length);
}

// The frames a server sends for `header`.
std::vector<DirFrame> frames_of(std::uint32_t id, const std::string& header, std::uint32_t t_old,
                                std::uint32_t t_new) {
  std::vector<DirFrame> frames;
  // A header of 300 bytes gives offsets 0 and 182, with 182 and 118 bytes of data. An empty header
  // would give no frame, so a caller that takes element 0 needs a header with at least one byte.
  for (std::uint32_t offset = 0; offset < header.size(); offset += 182) {
    DirFrame frame;
    // Decided from the length of the whole header, not from the frame's place in it: both frames
    // of 300 bytes carry 0, and so does the single frame of exactly 182. The receiver therefore
    // cannot wait for this bit to know that a header has ended.
    frame.flags = header.size() < 182 ? kFlagLast : 0;
    frame.file_id = id;
    frame.offset = offset;
    frame.t_old = t_old;
    frame.t_new = t_new;
    frame.data = header.substr(offset, 182);
    frames.push_back(frame);
  }
  return frames;
}

struct Arrival {
  const char* name;
  std::size_t header_length;
  std::uint32_t t_old;
  std::vector<int> order;  // indexes into the server's frames; -1 a frame lost
};

TEST(Directory, PutsHeadersTogetherHoweverTheFramesCome) {
  const Arrival cases[] = {
      {"one frame", 120, 100, {0}},
      {"exactly 182 bytes, no E bit", 182, 100, {0}},
      {"split, in order", 300, 100, {0, 1}},
      {"split, out of order", 300, 100, {1, 0}},
      {"split, repeated", 300, 100, {0, 0, 1, 1}},
      {"split, first file of the server", 300, 0, {1, 0}},
      {"split, first lost then sent again", 300, 0, {-1, 1, 0}},
  };
  for (const Arrival& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string header = header_of(pacsat_file_with_header(0x42, c.header_length));
    // The cases sit on both sides of the 182-byte cut and their indexes count on the number of
    // frames, so a fixture of another length has to stop the case here.
    ASSERT_EQ(header.size(), c.header_length);
    const std::vector<DirFrame> frames = frames_of(0x42, header, c.t_old, 200);
    Directory directory;
    int taken = 0;
    for (const int index : c.order) {
      // Skipped before the cast below, which would turn -1 into a huge index.
      if (index < 0) continue;
      const DirTake take = directory.take(frames[static_cast<std::size_t>(index)], nullptr);
      EXPECT_NE(take, DirTake::bad);
      // Counts completions: in the order 0, 0, 1, 1 one frame completes the header, and the
      // repeats must be neither bad nor a second taking.
      taken += take == DirTake::taken ? 1 : 0;
    }
    EXPECT_EQ(taken, 1);
    ASSERT_NE(directory.find(0x42), nullptr);
    EXPECT_EQ(directory.find(0x42)->header, header);
    // Pieces must be gone once the header is whole, also when a repeated frame comes after that.
    EXPECT_EQ(directory.partial_headers(), 0u);
    EXPECT_TRUE(directory.covered().covers(c.t_old, 200));
  }
}

TEST(Directory, HalfAHeaderIsKeptButNotTaken) {
  const std::string header = header_of(pacsat_file_with_header(7, 300));
  Directory directory;
  EXPECT_EQ(directory.take(frames_of(7, header, 0, 50)[0], nullptr), DirTake::part);
  EXPECT_EQ(directory.find(7), nullptr);
  EXPECT_TRUE(directory.covered().empty());
  // With nothing covered, the one hole runs over the whole of time.
  EXPECT_EQ(directory.holes(5), (std::vector<DirHole>{{0, kEndOfTime}}));
}

TEST(Directory, AHeaderWhoseChecksumFailsIsNotTaken) {
  std::string header = header_of(pacsat_file_with_header(7, 120));
  // Flipped after header_of has read the good header, whose check would fail otherwise. At 120
  // bytes one frame holds it all, so the verdict comes with the first take.
  header[60] ^= 0x01;  // inside the title
  Directory directory;
  EXPECT_EQ(directory.take(frames_of(7, header, 0, 50)[0], nullptr), DirTake::bad);
  EXPECT_EQ(directory.find(7), nullptr);
  EXPECT_TRUE(directory.covered().empty());
  DirFrame junk;
  junk.file_id = 8;
  junk.data = "not a header";
  EXPECT_EQ(directory.take(junk, nullptr), DirTake::bad);
}

TEST(Directory, ItsHolesAreTheTimesNoHeaderCovers) {
  Directory directory;
  // Sends the first frame alone and drops the result, so the header must fit in 182 bytes for its
  // span to be covered.
  const auto add = [&directory](std::uint32_t id, std::uint32_t t_old, std::uint32_t t_new) {
    test::PacsatFile f;
    f.number = id;
    f.upload_time = t_old == 0 ? 100 : t_old;
    directory.take(frames_of(id, header_of(test::pacsat_file(f)), t_old, t_new)[0], nullptr);
  };
  add(1, 0, 199);
  add(3, 400, 500);
  // The open time after the newest header is no inner gap: it is still a hole further down, where
  // this turns false.
  EXPECT_TRUE(directory.has_inner_gaps());
  EXPECT_EQ(directory.holes(10), (std::vector<DirHole>{{200, 399}, {501, kEndOfTime}}));
  EXPECT_EQ(directory.holes(1), (std::vector<DirHole>{{200, 399}}));
  // Both ends of a span count, so 0-199, 200-399 and 400-500 touch and leave nothing between them.
  add(2, 200, 399);
  EXPECT_FALSE(directory.has_inner_gaps());
  EXPECT_EQ(directory.holes(10), (std::vector<DirHole>{{501, kEndOfTime}}));
}

TEST(Directory, ANumberGivenAgainByARestartedServerReplacesTheOldHeader) {
  test::PacsatFile f;
  f.number = 1;
  f.upload_time = 100;
  Directory directory;
  const DirEntry* entry = nullptr;
  EXPECT_EQ(directory.take(frames_of(1, header_of(test::pacsat_file(f)), 0, 100)[0], &entry),
            DirTake::taken);
  // The same header bytes with a later t_new: no new header, yet the entry's span must move from
  // 100 to 150.
  EXPECT_EQ(directory.take(frames_of(1, header_of(test::pacsat_file(f)), 0, 150)[0], &entry),
            DirTake::again);
  EXPECT_EQ(entry->t_new, 150u);
  // Another upload time and title under the same number make a different header, which must take
  // the old one's place and not stand beside it.
  f.upload_time = 900;
  f.title = "Another";
  EXPECT_EQ(directory.take(frames_of(1, header_of(test::pacsat_file(f)), 0, 900)[0], &entry),
            DirTake::replaced);
  EXPECT_EQ(entry->summary.title, "Another");
  EXPECT_EQ(directory.entries().size(), 1u);
}

}  // namespace
}  // namespace tovrank::downlink
