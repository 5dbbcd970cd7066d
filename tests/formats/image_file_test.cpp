// Encoder choice, result texts, and writing a file without damaging the one
// that was there. Tests run as root here, where permission bits stop no
// write, so the failures are made by paths and limits that stop root too.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "formats/image_file.h"
#include "tests/file_size_limit.h"
#include "tests/file_text.h"

namespace vr {
namespace {

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/image_file_test.XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(path_.c_str())) {
      while (dirent* e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.emplace_back(e->d_name);
      ::closedir(d);
    }
    return out;
  }

 private:
  std::string path_;
};

void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }


const std::vector<std::uint8_t> payload(1000, 0x5A);

TEST(ImageFormat, ChosenByExtensionWithoutRegardToCase) {
  struct Case {
    const char* path;
    ImageFormat format;
  };
  const Case cases[] = {
      {"shot.bmp", ImageFormat::bmp},   {"a.DIB", ImageFormat::bmp},      {"a.rle", ImageFormat::bmp},
      {"shot.JPG", ImageFormat::jpeg},  {"s.jpeg", ImageFormat::jpeg},    {"s.Jpe", ImageFormat::jpeg},
      {"s.jfif", ImageFormat::jpeg},    {"s.gif", ImageFormat::gif},      {"shot.PNG", ImageFormat::png},
      {"/a.b/shot.png", ImageFormat::png}, {"shot.xyz", ImageFormat::none}, {"shot", ImageFormat::none},
      {"dir.png/shot", ImageFormat::none}, {"shot.png.txt", ImageFormat::none},
  };
  for (const Case& c : cases) EXPECT_EQ(image_format_for_path(c.path), c.format) << c.path;
}

TEST(ImageFormat, FilterExtensionOnlyForANameWithout) {
  EXPECT_EQ(path_with_filter_extension("/tmp/shot", 2), "/tmp/shot.jpg");
  EXPECT_EQ(path_with_filter_extension("/tmp/shot.png", 1), "/tmp/shot.png");
  EXPECT_EQ(path_with_filter_extension("/tmp/v1.2/shot", 4), "/tmp/v1.2/shot.png");
  EXPECT_EQ(path_with_filter_extension("shot.", 3), "shot.gif");
  EXPECT_EQ(path_with_filter_extension("shot", 0), "shot");
}

TEST(ImageFile, FailuresSayInPlainWordsWhatIsWrongWithWhichFile) {
  const struct {
    Status failed;
    const char* text;
  } cases[] = {
      {picture_failure("/tmp/shot.xyz"),
       "Save image failed:\n80004005 - Cannot save /tmp/shot.xyz: .xyz is not a picture type; name it with .bmp, "
       ".jpg, .gif or .png"},
      {picture_failure("/tmp/shot"),
       "Save image failed:\n80004005 - Cannot save /tmp/shot: a name without an extension; name it with .bmp, .jpg, "
       ".gif or .png"},
      {picture_failure("/tmp/shot.png"), "Save image failed:\n80004005 - Cannot save /tmp/shot.png: the picture could "
                                         "not be encoded in that format"},
      {write_failure(ENOENT, "/no/such/shot.png"),
       "Save image failed:\n80070002 - Cannot write /no/such/shot.png: the folder does not exist"},
      {write_failure(EACCES, "/root/shot.png"),
       "Save image failed:\n8007000d - Cannot write /root/shot.png: you have no permission to write there"},
      {write_failure(ENOSPC, "/full/shot.png"), "Save image failed:\n8007001c - Cannot write /full/shot.png: the disk is full"},
      {write_failure(EROFS, "/ro/shot.png"), "Save image failed:\n8007001e - Cannot write /ro/shot.png: the disk is read-only"},
      {write_failure(EIO, "/bad/shot.png"), "Save image failed:\n80070005 - Cannot write /bad/shot.png: Input/output error"},
      // A cause without a number (the export's "no channel") shows no code.
      {failure("no channel is on screen"), "Save image failed:\nno channel is on screen"},
  };
  for (const auto& c : cases) EXPECT_EQ(save_failure_text(c.failed), c.text) << c.text;
  EXPECT_TRUE(write_failure(0, "/tmp/shot.png").ok());
}

TEST(ReplaceFile, WritesAndReplacesWhole) {
  TempDir dir;
  const std::string path = dir / "shot.png";
  write_text(path, "an older and longer picture");
  ASSERT_TRUE(replace_file(path, payload).ok());
  EXPECT_EQ(test::file_text(path), std::string(payload.begin(), payload.end()));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"shot.png"}) << "no file left beside it";
}

TEST(ReplaceFile, OperatingSystemFailures) {
  TempDir dir;
  write_text(dir / "plain", "x");
  ::mkdir((dir / "folder").c_str(), 0755);
  struct Case {
    std::string path;
    int err;
  };
  const Case cases[] = {
      {dir / "plain/shot.png", ENOTDIR},  // a folder that is really a file
      {dir / "missing/shot.png", ENOENT},
      {dir / "folder", EISDIR},
      {"/dev/full", ENOSPC},  // a full disk
  };
  for (const Case& c : cases) {
    const Status written = replace_file(c.path, payload);
    EXPECT_EQ(written.code(), code_for_errno(c.err)) << c.path;
    EXPECT_TRUE(written.cause().starts_with("Cannot write " + c.path + ": ")) << written.cause();
  }
}

TEST(ReplaceFile, AFailedWriteLeavesTheExistingFileIntact) {
  TempDir dir;
  const std::string path = dir / "shot.bmp";
  write_text(path, "precious");
  // A file-size limit fails the write part way, as a full disk would.
  const Status written = [&] {
    const test::FileSizeLimit limit(100);
    return replace_file(path, payload);
  }();

  EXPECT_EQ(written.code(), code_for_errno(EFBIG));
  EXPECT_EQ(test::file_text(path), "precious");
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"shot.bmp"}) << "the partial file is removed";
}

TEST(ReplaceFile, ALinkStaysALinkToTheNewPicture) {
  TempDir dir;
  write_text(dir / "target.png", "old");
  ASSERT_EQ(::symlink((dir / "target.png").c_str(), (dir / "link.png").c_str()), 0);
  ASSERT_TRUE(replace_file(dir / "link.png", payload).ok());
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(test::file_text(dir / "target.png").size(), payload.size());
}

// 255 bytes is the file-name limit; the temporary file beside it must not
// push a valid name past it.
TEST(ReplaceFile, ANameOfTheLongestLengthSavesAndIsReplaced) {
  TempDir dir;
  // An e acute where the temporary name is cut: 239 + 2 + 10 + 4 bytes.
  const std::string name = std::string(239, 'a') + "\xC3\xA9" + std::string(10, 'b') + ".png";
  ASSERT_EQ(name.size(), 255u);
  const std::string path = dir / name;
  ASSERT_TRUE(replace_file(path, payload).ok());
  write_text(path, "older");
  ASSERT_TRUE(replace_file(path, payload).ok());
  EXPECT_EQ(test::file_text(path).size(), payload.size());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
}

}  // namespace
}  // namespace vr
