// What a file manager drops, as local paths.
#include "platform/uri_list.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Paths = std::vector<std::string>;

// Each row pairs a raw list with the paths expected from it, in the order of its lines; an entry
// that names no local file is dropped without an error, so a row of only such entries expects an
// empty list. Percent signs decode to single bytes, so %C3%BC must come out as the two bytes C3
// BC. The long row makes a path of 243 + 150 = 393 bytes. The trailing-zero row gives its length,
// 11 characters plus the zero, because a string built from the literal alone would end before that
// zero.
TEST(UriList, LocalPathsOfTheFileUris) {
  const std::string long_name(150, 'n');
  const std::string deep = "/" + std::string(120, 'a') + "/" + std::string(120, 'b') + "/";
  const struct {
    const char* label;
    std::string uri_list;
    Paths paths;
  } cases[] = {
      {"one file", "file:///home/ann/notes.txt\r\n", {"/home/ann/notes.txt"}},
      {"several, in order", "file:///a/one\r\nfile:///b/two\r\n", {"/a/one", "/b/two"}},
      {"blanks and non-ASCII",
       "file:///home/ann/my%20f%C3%BCr%20file.txt\r\n",
       {"/home/ann/my f\xC3\xBCr file.txt"}},
      {"raw bytes as sent", "file:///tmp/f\xC3\xBCr me\n", {"/tmp/f\xC3\xBCr me"}},
      {"encoded reserved characters", "file:///x/50%25%20%23%3F%3B", {"/x/50% #?;"}},
      {"long names and paths stay whole", "file://" + deep + long_name, {deep + long_name}},
      {"localhost", "file://localhost/etc/hosts\r\n", {"/etc/hosts"}},
      {"this host, any case", "file://MyHost/etc/hosts", {"/etc/hosts"}},
      {"single slash form", "file:/etc/hosts", {"/etc/hosts"}},
      {"scheme in capitals", "FILE:///etc/hosts", {"/etc/hosts"}},
      {"no final line end, trailing zero", std::string("file:///a/b\0", 12), {"/a/b"}},
      {"comments and empty lines", "# copied\r\n\r\nfile:///a/b\r\n", {"/a/b"}},
      {"other schemes are left out",
       "https://example.org/x\r\nfile:///a/b\r\nsmb://h/s/f\r\n",
       {"/a/b"}},
      {"another host is not local", "file://otherhost/etc/hosts\r\n", {}},
      {"query and fragment are no part of the path",
       "file:///a/b?x=1\r\nfile:///c/d#top",
       {"/a/b", "/c/d"}},
      {"malformed percent signs", "file:///a/%zz\r\nfile:///a/%4\r\nfile:///a/%\r\n", {}},
      {"a zero byte cannot be in a path", "file:///a/%00b\r\n", {}},
      {"relative paths are not paths of files", "file:notes.txt\r\n", {}},
      {"nothing at all", "", {}},
  };
  // The host name is passed in, so the results don't depend on the machine: MyHost matches myhost
  // only when case is ignored, and otherhost must yield nothing. EXPECT_EQ lets later rows run
  // after a mismatch, and the label tells which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(LocalPathsFromUriList(c.uri_list, "myhost"), c.paths) << c.label;
}

}  // namespace
}  // namespace platform
