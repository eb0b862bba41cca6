// The importer's split of an export text against tovrank's own message
// check, on texts made at random from the pieces the check's rules turn
// on: both find the same messages closed, and both refuse a text that
// ends inside one. (An end line longer than one read is the split's own
// case: it takes the line whole, so such lines are not made here.)
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "core/records.h"
#include "message/message_check.h"
#include "message/message_split.h"
#include "platform/fake_platform.h"

namespace tovrank {
namespace {

constexpr const char* kPath = "C:\\IN\\Q9ABC.IN";

std::size_t closures(const std::string& console) {
  std::size_t count = 0;
  for (std::size_t at = console.find("\n/EX"); at != std::string::npos;
       at = console.find("\n/EX", at + 1))
    ++count;
  return count;
}

TEST(SplitAgreesWithTheCheck, RandomTexts) {
  const std::string pieces[] = {"SP Q9ABC < F6XYZ\n",
                                "SB ALL\r\n",
                                "sa a\n",
                                "SP " + std::string(76, 'x'),
                                "/EX\n",
                                "/EX\r\n",
                                "/EX",
                                "text\n",
                                "\xE9t\xE9\r\n",
                                std::string(79, 'y'),
                                "\n",
                                "\r",
                                "\x1A",
                                "SP",
                                " ",
                                "S",
                                "P A\n"};
  std::mt19937 random(20270102);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    SCOPED_TRACE(::testing::PrintToString(text));
    FakePlatform os;
    os.add_file(kPath, text);
    ExportConfig config;
    RunState state;
    state.input_path = kPath;
    state.input_file = kPath;
    const int checked = check_message_file(os, config, state);
    const MessageSplit split = split_messages(text);
    EXPECT_EQ(checked, split.open_message ? -1 : 0);
    EXPECT_EQ(closures(os.console), split.messages.size());
    for (const MessageSpan& span : split.messages) {
      const std::string_view message = std::string_view(text).substr(span.offset, span.length);
      EXPECT_TRUE(message.find("\x1A") == std::string_view::npos);
    }
  }
}

}  // namespace
}  // namespace tovrank
