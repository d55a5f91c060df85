// The names runs make beside a file are the names recovery recognises, and no others.
#include "platform/marked_names.h"

#include <limits.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform {
namespace {

TEST(MarkedNames, EveryNameMadeIsRecognisedAsTheFilesAndOnlyWithItsOwnMark) {
  const std::string names[] = {"f", "notes.txt", "a name with blanks", std::string(NAME_MAX, 'n'),
                               std::string(NAME_MAX - 10, 'm') + ".vexlan-"};
  for (const std::string& name : names) {
    for (const std::string_view mark : {kWorkingCopyMark, kPassingMark}) {
      const std::string_view other = mark == kWorkingCopyMark ? kPassingMark : kWorkingCopyMark;
      SCOPED_TRACE(name.substr(0, 20) + " " + std::string(mark));
      std::set<std::string> made;
      for (int i = 0; i < 50; ++i) {
        const std::string made_name = UniqueMarkedName(name, mark);
        made.insert(made_name);
        EXPECT_LE(made_name.size(), std::size_t{NAME_MAX});
        EXPECT_TRUE(IsMarkedName(made_name, MarkedNamePrefix(name, mark)));
        EXPECT_FALSE(IsMarkedName(made_name, MarkedNamePrefix(name, other)));
        EXPECT_FALSE(IsMarkedName(made_name, MarkedNamePrefix("x" + name, mark)));
        EXPECT_TRUE(IsAnyMarkedName(made_name, mark));
        EXPECT_FALSE(IsAnyMarkedName(made_name, other));
        // Read back: the file's name, or its beginning where it was cut short to fit.
        EXPECT_TRUE(IsMarkedNameOf(made_name, name, mark));
        const std::string_view before = NameBeforeMark(made_name, mark);
        EXPECT_EQ(before, name.substr(0, MarkedNameRoom(mark)));
        EXPECT_EQ(before.size() == MarkedNameRoom(mark), name.size() >= MarkedNameRoom(mark));
      }
      EXPECT_GT(made.size(), 45u) << "the last characters are not drawn afresh";
    }
  }
}

TEST(MarkedNames, NamesNotMadeSoAreNotRecognised) {
  const std::string prefix = MarkedNamePrefix("f", kWorkingCopyMark);
  // Each row departs from a valid name in one respect. The literal with \xE9 is split because a
  // hex escape takes in every hex digit after it, and the 2 would become part of it.
  const struct {
    const char* label;
    std::string name;
  } cases[] = {
      {"five characters", prefix + "Abc12"},
      {"seven characters", prefix + "Abc1234"},
      {"a character outside the letters and digits", prefix + "Abc-12"},
      {"a byte above ASCII", prefix + "Abc\xE9"
                                      "2"},
      {"another file's", MarkedNamePrefix("g", kWorkingCopyMark) + "Abc123"},
      {"the mark alone", std::string(kWorkingCopyMark) + "Abc123"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(IsMarkedName(c.name, prefix)) << c.label;
  }
  // The well-formed counterpart is accepted, so the refusals above come from the detail each row
  // changes and not from an unusable prefix.
  EXPECT_TRUE(IsMarkedName(prefix + "Abc123", prefix));
  EXPECT_FALSE(IsAnyMarkedName(std::string(kWorkingCopyMark) + "Abc123", kWorkingCopyMark))
      << "a copy has the name of a file before its mark";
}

TEST(MarkedNames, DirectoryAndBaseNameOfAPath) {
  const struct {
    const char* path;
    const char* directory;
    const char* base_name;
  } cases[] = {{"/a/b/c", "/a/b", "c"}, {"/c", "/", "c"}, {"c", ".", "c"}, {"a/c", "a", "c"}};
  // A file in the root keeps "/" as its directory, and a bare name gets ".", so the directory is
  // never an empty string in these cases.
  for (const auto& c : cases) {
    EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(BaseNameOf(c.path), c.base_name) << c.path;
  }
}

}  // namespace
}  // namespace platform
