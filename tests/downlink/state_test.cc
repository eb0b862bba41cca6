// The state read back: whole, and cut at every byte.
#include "downlink/state.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/pacsat_files.h"

namespace tovrank::downlink {
namespace {

// Eight records: three headers, two partial files, two done and one refused. The count at the end
// of the cutting test rests on this number.
DownlinkState sample() {
  DownlinkState state;
  for (std::uint32_t id : {1u, 2u, 0x1F3u}) {
    test::PacsatFile f;
    f.number = id;
    f.upload_time = 1000 + id;
    f.title = "File " + std::to_string(id);
    const std::string file = test::pacsat_file(f);
    HeaderSummary summary;
    read_header(file, summary);
    state.headers.push_back({id, 900 + id, 1100 + id, file.substr(0, summary.length), summary});
  }
  PartialFile partial{0x1F3, 1499, 5000, {}};
  // Leaves the hole 191-381, so the list of ranges has more than one part. The next partial file
  // has received nothing, so an empty list has to be written and read back too.
  partial.have.add(0, 190);
  partial.have.add(382, 4999);
  state.partial.push_back(partial);
  state.partial.push_back({2, 1002, 300, {}});
  state.done.push_back({1, 1001, "0001.act"});
  state.done.push_back({2, 7, "0002-2.act"});
  state.refused.push_back({9, 1009, 3});
  return state;
}

// Compares the header bytes whole and the parsed summary by its title alone.
bool same_entry(const DirEntry& a, const DirEntry& b) {
  return a.file_id == b.file_id && a.t_old == b.t_old && a.t_new == b.t_new &&
         a.header == b.header && a.summary.title == b.summary.title;
}

TEST(State, ReadsBackWhatItWrote) {
  const DownlinkState state = sample();
  DownlinkState back;
  ASSERT_TRUE(decode_state(encode_state(state), back));
  // Fatal, since the loop below indexes both lists by the size of one.
  ASSERT_EQ(back.headers.size(), state.headers.size());
  for (std::size_t i = 0; i < state.headers.size(); ++i)
    EXPECT_TRUE(same_entry(back.headers[i], state.headers[i]));
  EXPECT_EQ(back.partial, state.partial);
  EXPECT_EQ(back.done, state.done);
  EXPECT_EQ(back.refused, state.refused);
}

// Whatever the cut, each record read is one that was written, and a record
// is read whole or not at all.
TEST(State, CutAtEveryByteGivesFewerRecordsNeverAWrongOne) {
  const DownlinkState state = sample();
  const std::string text = encode_state(state);
  std::size_t last_count = 0;
  // Runs up to and including the full size, so the last round reads the uncut text.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    SCOPED_TRACE(cut);
    DownlinkState back;
    const bool ours = decode_state(text.substr(0, cut), back);
    // The first line is 24 characters. A shorter cut is not known as a state at all; from 24 on,
    // even without its newline, the text is accepted and may hold no records.
    if (cut < std::string("tovrank-download state 1").size()) {
      EXPECT_FALSE(ours);
      continue;
    }
    ASSERT_TRUE(ours);
    // Looked up by value and not by position, so a record made from half a line would be found in
    // no list.
    for (const DirEntry& entry : back.headers) {
      EXPECT_TRUE(std::any_of(state.headers.begin(), state.headers.end(),
                              [&entry](const DirEntry& e) { return same_entry(e, entry); }));
    }
    for (const PartialFile& file : back.partial)
      EXPECT_NE(std::find(state.partial.begin(), state.partial.end(), file), state.partial.end());
    for (const DoneFile& file : back.done)
      EXPECT_NE(std::find(state.done.begin(), state.done.end(), file), state.done.end());
    for (const RefusedFile& file : back.refused)
      EXPECT_NE(std::find(state.refused.begin(), state.refused.end(), file), state.refused.end());
    const std::size_t count =
        back.headers.size() + back.partial.size() + back.done.size() + back.refused.size();
    // A longer text may not lose a record that a shorter one gave.
    EXPECT_GE(count, last_count);
    last_count = count;
  }
  EXPECT_EQ(last_count, 8u);
}

TEST(State, LinesThatDoNotHoldAreLeftOut) {
  // A bad line is passed over by itself: the good "done" line stands after five bad ones and is
  // still read. A file of 100 bytes ends at byte 99, so the range 0-100 is one too long.
  const std::string text =
      "tovrank-download state 1\n"
      "header 1 0 10 aa55\n"      // no end item
      "header 1 0 10 zz\n"        // not hex
      "file 1 2 100 0-100\n"      // ranges past the file
      "file 1 2 0 \n"             // no size
      "done 1 2 ../escape.act\n"  // not a plain name
      "done 1 2 0001.act\n"
      "refused 1 2 x\n"
      "something else\n";
  DownlinkState back;
  ASSERT_TRUE(decode_state(text, back));
  EXPECT_TRUE(back.headers.empty());
  EXPECT_TRUE(back.partial.empty());
  EXPECT_EQ(back.done, (std::vector<DoneFile>{{1, 2, "0001.act"}}));
  EXPECT_TRUE(back.refused.empty());
  // A first line of another program refuses the text as a whole, unlike a bad record further down.
  EXPECT_FALSE(decode_state("tovrank-upload state 1\n", back));
}

}  // namespace
}  // namespace tovrank::downlink
