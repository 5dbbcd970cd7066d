// Encoder choice, result texts, and writing a file without damaging the one
// that was there. Tests run as root here, where permission bits stop no
// write, so the failures are made by paths and limits that stop root too.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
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

TEST(ImageFormat, DatedNamesSortByTimeAndCountCopiesOfOneSecond) {
  std::tm when{};
  when.tm_year = 2025 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 5;
  EXPECT_EQ(dated_picture_name(when, "png"), "vr520-20250102-030405.png");
  EXPECT_EQ(dated_picture_name(when, "jpg", 2), "vr520-20250102-030405-2.jpg");
  EXPECT_EQ(dated_picture_name(when, "bmp", 12), "vr520-20250102-030405-12.bmp");
  // The type a path saves as, by its filter's extension.
  EXPECT_EQ(type_extension_for_path("a/b.JPEG"), "jpg");
  EXPECT_EQ(type_extension_for_path("b.png"), "png");
  EXPECT_EQ(type_extension_for_path("b.tiff"), "");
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

TEST(CreateFile, WritesANewFileAndNeverOverAnyName) {
  TempDir dir;
  ASSERT_TRUE(create_file(dir / "new.png", payload).ok());
  EXPECT_EQ(test::file_text(dir / "new.png"), std::string(payload.begin(), payload.end()));
  write_text(dir / "kept.png", "keep me");
  ASSERT_EQ(::symlink((dir / "nowhere.png").c_str(), (dir / "dangling.png").c_str()), 0);
  ::mkdir((dir / "folder").c_str(), 0755);
  for (const char* taken : {"new.png", "kept.png", "dangling.png", "folder"}) {
    const Status written = create_file(dir / taken, payload);
    EXPECT_TRUE(name_taken(written)) << taken << ": " << written.cause();
    EXPECT_EQ(written.cause(), "Cannot write " + (dir / taken) + ": a file of that name is there");
  }
  EXPECT_EQ(test::file_text(dir / "kept.png"), "keep me");
  EXPECT_EQ(::access((dir / "nowhere.png").c_str(), F_OK), -1) << "the link's target is not made";
  auto names = dir.entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dangling.png", "folder", "kept.png", "new.png"})) << "nothing left beside";
  const Status missing = create_file(dir / "missing/shot.png", payload);
  EXPECT_FALSE(name_taken(missing));
  EXPECT_EQ(missing.code(), code_for_errno(ENOENT));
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

bool is_link(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The kernel with fs.protected_symlinks=1 (Debian's default) follows a link
// in a sticky world-writable folder only when the link belongs to the
// follower or to the folder's owner; the writer must refuse the others
// whatever this machine's setting is. The tests run as root, uid 0;
// 65534 is "nobody".
TEST(ReplaceFile, ALinkInASharedFolderIsFollowedOnlyWhereTheKernelWouldFollowIt) {
  constexpr uid_t nobody = 65534;
  struct Case {
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  };
  const Case cases[] = {
      {01777, 0, nobody, false},      // another user's link in a shared folder
      {01777, 0, 0, true},            // the user's own link
      {01777, nobody, nobody, true},  // the folder owner's link
      {00777, 0, nobody, true},       // not sticky
      {01755, 0, nobody, true},       // sticky, but only its owner writes there
  };
  for (const Case& c : cases) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.folder_mode));
    const std::string row = "folder " + std::string(mode) + " of uid " + std::to_string(c.folder_owner) +
                            ", link of uid " + std::to_string(c.link_owner);
    TempDir dir;
    const std::string shared = dir / "shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
    write_text(dir / "target.png", "precious");
    const std::string link = shared + "/link.png";
    ASSERT_EQ(::symlink((dir / "target.png").c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);

    const Status written = replace_file(link, payload);
    EXPECT_TRUE(is_link(link)) << row;
    if (c.followed) {
      EXPECT_TRUE(written.ok()) << row << ": " << written.cause();
      EXPECT_EQ(test::file_text(dir / "target.png").size(), payload.size()) << row;
    } else {
      EXPECT_EQ(written.code(), code_for_errno(EACCES)) << row;
      EXPECT_EQ(written.cause(), "Cannot write " + link + ": a link owned by another user in a shared folder") << row;
      EXPECT_EQ(test::file_text(dir / "target.png"), "precious") << row;
    }
    EXPECT_EQ(dir.entries().size(), 2u) << row << ": no file left beside the target";
  }
}

// Each link on the way is held to the same rule, a folder's as a file's,
// and the count of links followed stops at the kernel's 40.
TEST(ReplaceFile, AChainOfLinksIsFollowedLinkByLink) {
  TempDir dir;
  const std::string shared = dir / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::mkdir((dir / "pictures").c_str(), 0755), 0);
  write_text(dir / "pictures/target.png", "precious");
  // shots/mine.png -> ../pictures/hop.png -> target.png, each relative to
  // its own folder.
  ASSERT_EQ(::mkdir((dir / "shots").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("target.png", (dir / "pictures/hop.png").c_str()), 0);
  ASSERT_EQ(::symlink("../pictures/hop.png", (dir / "shots/mine.png").c_str()), 0);
  // Mine, leading to another user's link in the shared folder.
  ASSERT_EQ(::symlink("pictures/target.png", (shared + "/theirs.png").c_str()), 0);
  ASSERT_EQ(::lchown((shared + "/theirs.png").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::symlink("shared/theirs.png", (dir / "via.png").c_str()), 0);
  // Another user's link to a folder, met on the way to the file.
  ASSERT_EQ(::symlink((dir / "pictures").c_str(), (shared + "/folder").c_str()), 0);
  ASSERT_EQ(::lchown((shared + "/folder").c_str(), 65534, 65534), 0);
  // A loop, and a chain of 41 links ending at the target.
  ASSERT_EQ(::symlink("loop_b", (dir / "loop_a").c_str()), 0);
  ASSERT_EQ(::symlink("loop_a", (dir / "loop_b").c_str()), 0);
  ASSERT_EQ(::symlink("pictures/target.png", (dir / "chain1").c_str()), 0);
  for (int i = 2; i <= 41; ++i)
    ASSERT_EQ(::symlink(("chain" + std::to_string(i - 1)).c_str(), (dir / ("chain" + std::to_string(i))).c_str()), 0);

  struct Case {
    std::string path;
    int err;
  };
  const Case cases[] = {
      {dir / "via.png", EACCES},
      {shared + "/folder/target.png", EACCES},
      {shared + "/folder/new.png", EACCES},
      {dir / "loop_a", ELOOP},
      {dir / "chain41", ELOOP},
  };
  for (const Case& c : cases) {
    const Status written = replace_file(c.path, payload);
    EXPECT_EQ(written.code(), code_for_errno(c.err)) << c.path << ": " << written.cause();
    EXPECT_EQ(test::file_text(dir / "pictures/target.png"), "precious") << c.path;
  }
  struct stat st {};
  EXPECT_NE(::lstat((dir / "pictures/new.png").c_str(), &st), 0) << "nothing is made behind a refused link";

  ASSERT_TRUE(replace_file(dir / "chain40", payload).ok()) << "40 links are within the limit";
  write_text(dir / "pictures/target.png", "precious");
  const Status written = replace_file(dir / "shots/mine.png", payload);
  ASSERT_TRUE(written.ok()) << written.cause();
  EXPECT_EQ(test::file_text(dir / "pictures/target.png").size(), payload.size());
  EXPECT_TRUE(is_link(dir / "shots/mine.png") && is_link(dir / "pictures/hop.png"));

  // One leading to no file yet gets it made there, as open() would.
  ASSERT_EQ(::symlink("pictures/later.png", (dir / "later.png").c_str()), 0);
  ASSERT_TRUE(replace_file(dir / "later.png", payload).ok());
  EXPECT_TRUE(is_link(dir / "later.png"));
  EXPECT_EQ(test::file_text(dir / "pictures/later.png").size(), payload.size());
}

// A pipe, a socket or a disk is not a file to save into: writing one would
// block (a pipe without a reader holds open() for ever) or damage it. A
// character device such as /dev/full is still written, in place.
TEST(ReplaceFile, AnythingButAFileOrACharacterDeviceIsRefusedWithoutBlocking) {
  TempDir dir;
  const std::string fifo = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const std::string socket_path = dir / "socket.png";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {fifo, "it is a pipe, not a file"},
      {socket_path, "it is a socket, not a file"},
  };
  for (const auto& c : cases) {
    auto written = std::async(std::launch::async, [&] { return replace_file(c.path, payload); });
    if (written.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << c.path << ": still blocked in the write";
      // A reader lets a blocked open() go on, so the test ends.
      const int reader = ::open(c.path.c_str(), O_RDONLY | O_NONBLOCK);
      written.wait();
      if (reader >= 0) ::close(reader);
    }
    const Status result = written.get();
    EXPECT_EQ(result.code(), code_for_errno(EINVAL)) << c.path;
    EXPECT_EQ(result.cause(), "Cannot write " + c.path + ": " + c.why);
  }
  ::close(sock);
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
