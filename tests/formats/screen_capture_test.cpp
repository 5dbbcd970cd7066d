// Saving and printing the screen, read back by decoders other than the
// ones that wrote: Qt's readers for BMP, PNG and JPEG, giflib's for GIF,
// and for print a PDF taken apart by hand.
#include <gtest/gtest.h>
#include <gif_lib.h>
#include <zlib.h>

#include <QGuiApplication>
#include <QImageReader>
#include <QPrinter>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "formats/screen_capture.h"
#include "app/screen_print.h"
#include "tests/app/qt_app.h"
#include "tests/app/screen_fixture.h"
#include "tests/file_text.h"

namespace vr {
namespace {

using test::expected_rgb;

// One folder for the files this test writes, removed when the test ends.
std::string temp_dir() {
  // Built on the first call and shared by every later one, so the files of all tests here sit side
  // by side. Each test must choose names that do not clash with another's.
  static const struct Folder {
    std::string path;
    Folder() {
      // mkdtemp replaces the six X's in place, so this must be a writable array and not a pointer
      // to a literal.
      char name[] = "/tmp/screen_capture_test.XXXXXX";
      path = ::mkdtemp(name);
    }
    // Runs when static objects are destroyed at process exit, after the last test, so no test may
    // count on an empty folder.
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  } folder;
  return folder.path;
}


// gtest builds a new object for each test, so whatever one test does to the screen store cannot
// reach the next.
class ScreenCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    test::qt_app();
    test::publish_fixture(screen);
  }
  ScreenStore screen;
};

// Every pixel of a lossless picture read back.
void expect_picture(const QImage& image, const std::string& what) {
  // A fatal failure here leaves only this helper, not the calling test. It also catches the null
  // image of a failed read before pixels outside it are asked for.
  ASSERT_EQ(image.size(), QSize(screen_width, screen_height)) << what;
  int wrong = 0;
  // The count goes up only on a mismatch, because && stops at an equal pixel. Ten wrong pixels
  // thus give three messages and a final count of 10. The mask drops the alpha byte, which
  // expected_rgb does not carry.
  for (int y = 0; y < screen_height; ++y)
    for (int x = 0; x < screen_width; ++x)
      if ((image.pixel(x, y) & 0xFFFFFFu) != expected_rgb(x, y) && wrong++ < 3)
        ADD_FAILURE() << what << " pixel (" << x << ", " << y << ") is " << std::hex << image.pixel(x, y);
  EXPECT_EQ(wrong, 0) << what;
}

// Gives a null image when the file cannot be opened or decoded or holds no frame; expect_picture
// then reports that as a wrong size.
QImage read_gif(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return {};
  QImage out;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1) {
    const SavedImage& frame = gif->SavedImages[0];
    // A frame's own colour table takes precedence over the file's global one, as GIF allows
    // either.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    out = QImage(frame.ImageDesc.Width, frame.ImageDesc.Height, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) {
        // The raster holds one palette index per byte, row after row without padding: in a picture
        // 320 wide, pixel (5, 2) is byte 2 * 320 + 5 = 645.
        const GifColorType c = map->Colors[frame.RasterBits[y * out.width() + x]];
        out.setPixel(x, y, qRgb(c.Red, c.Green, c.Blue));
      }
  }
  // Closing frees the frames and colour maps, so it has to follow the copy into the QImage. It is
  // reached after a failed decode too.
  DGifCloseFile(gif, &error);
  return out;
}

TEST_F(ScreenCapture, EveryFormatReadsBackWithTheScreensPixels) {
  struct Case {
    const char* name;
    const char* magic;
  };
  // The upper-case name checks that the extension's case does not matter, and .dib that a second
  // extension leads to BMP. In "\x89PNG" the escape ends at P, which is no hex digit.
  const Case cases[] = {{"shot.bmp", "BM"}, {"shot.png", "\x89PNG"}, {"shot.PNG", "\x89PNG"},
                        {"shot.gif", "GIF8"}, {"shot.dib", "BM"}, {"shot.jpg", "\xFF\xD8\xFF"}};
  for (const Case& c : cases) {
    const std::string path = temp_dir() + "/" + c.name;
    ASSERT_TRUE(save_screen(screen, path).ok()) << c.name;
    // Checked on the raw bytes, so that a file holding another format than its name says fails
    // here whatever a reader would make of it.
    EXPECT_TRUE(test::file_text(path).starts_with(c.magic)) << c.name << " is not in the format of its extension";
    const ImageFormat f = image_format_for_path(path);
    if (f == ImageFormat::gif) {
      expect_picture(read_gif(path), c.name);
    } else if (f == ImageFormat::jpeg) {
      // Lossy: the centre of every block keeps its colour closely.
      const QImage image = QImageReader(QString::fromStdString(path)).read();
      ASSERT_EQ(image.size(), QSize(screen_width, screen_height));
      // JPEG smears colour across edges, so one pixel well inside each block is compared, eight in
      // from its corner, with 24 of 255 steps allowed per channel.
      for (const test::Block& b : test::fixture_blocks()) {
        const QColor got(image.pixel(b.x + 8, b.y + 8));
        const QColor want(static_cast<QRgb>(b.rgb));
        EXPECT_NEAR(got.red(), want.red(), 24) << c.name << " block at " << b.x << "," << b.y;
        EXPECT_NEAR(got.green(), want.green(), 24) << c.name << " block at " << b.x << "," << b.y;
        EXPECT_NEAR(got.blue(), want.blue(), 24) << c.name << " block at " << b.x << "," << b.y;
      }
    } else {
      // Read as BMP whatever the name: Qt takes ".dib" for a headerless bitmap.
      QImageReader reader(QString::fromStdString(path), f == ImageFormat::bmp ? "bmp" : "png");
      expect_picture(reader.read(), c.name);
    }
  }
}

TEST_F(ScreenCapture, AnExtensionWithoutEncoderFailsAndWritesNothing) {
  const std::string path = temp_dir() + "/shot.xyz";
  EXPECT_EQ(save_failure_text(save_screen(screen, path)),
            "Save image failed:\n80004005 - Cannot save " + path +
                ": .xyz is not a picture type; name it with .bmp, .jpg, .gif or .png");
  // Opening for reading fails only if the refused save left no file behind, not even an empty one.
  EXPECT_FALSE(std::ifstream(path).good());
}

// The low digits of the code are the errno: ENOTDIR is 20 on Linux, hexadecimal 14, hence 80070014
// in the text.
TEST_F(ScreenCapture, AFolderThatIsAFileGivesTheSystemsError) {
  const std::string file = temp_dir() + "/taken";
  std::ofstream(file) << "x";
  const Status saved = save_screen(screen, file + "/shot.png");
  EXPECT_EQ(saved.code(), code_for_errno(ENOTDIR));
  EXPECT_EQ(save_failure_text(saved),
            "Save image failed:\n80070014 - Cannot write " + file + "/shot.png: a part of the path is not a folder");
}

TEST_F(ScreenCapture, NoVisibleSlotSavesBlack) {
  ScreenStore empty;
  // The bytes are set but the slot is not published; if compose_picture went by the contents
  // alone, the picture would not stay black.
  empty.layer_slots[3].fill(0xFF);  // never published: ignored
  const QImage picture = compose_picture(empty, ColourColumn::screen);
  for (int y = 0; y < screen_height; y += 7)
    for (int x = 0; x < screen_width; x += 7) ASSERT_EQ(picture.pixel(x, y) & 0xFFFFFFu, 0u);
}

TEST_F(ScreenCapture, PrintPictureIsWhiteWithTheOutlineAndPrintColours) {
  ScreenStore empty;
  const QImage blank = print_picture(empty);
  // The sheet is twice the screen in each direction, and the screen's 320 x 240 pixels take its
  // upper left corner, so (319, 239) below is the last one used.
  ASSERT_EQ(blank.size(), QSize(640, 480));
  EXPECT_EQ(blank.pixel(0, 100) & 0xFFFFFFu, 0u) << "left edge line";
  EXPECT_EQ(blank.pixel(100, 0) & 0xFFFFFFu, 0u) << "top edge line";
  EXPECT_EQ(blank.pixel(1, 1) & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_EQ(blank.pixel(319, 239) & 0xFFFFFFu, 0xFFFFFFu) << "the used corner has no other line";

  const QImage picture = print_picture(screen);
  // Three pixels in from the corner, so that a block touching the left or top edge is not sampled
  // on the black outline.
  for (const test::Block& b : test::fixture_blocks())
    EXPECT_EQ(picture.pixel(b.x + 3, b.y + 3) & 0xFFFFFFu, b.print_rgb) << "block at " << b.x << "," << b.y;
}

// --- printing into a PDF ---------------------------------------------------

struct PdfStream {
  std::string dict;
  std::string data;  // inflated when the stream is compressed
};

// Finds streams by scanning for their keywords, without the cross-reference table. Data that does
// not inflate is kept as it stands, and an unfinished stream ends the scan.
std::vector<PdfStream> pdf_streams(const std::string& pdf) {
  std::vector<PdfStream> out;
  std::size_t at = 0;
  while ((at = pdf.find("stream\n", at)) != std::string::npos) {
    // The keyword "endstream" also contains "stream", so a hit preceded by "end" closes a stream
    // and is stepped over; 7 is the length of the keyword with its newline.
    if (at >= 3 && pdf.compare(at - 3, 3, "end") == 0) {
      at += 7;
      continue;
    }
    // Takes the nearest "<<" before the keyword, so with a nested dictionary the text kept starts
    // at the last inner one.
    const std::size_t dict_start = pdf.rfind("<<", at);
    const std::size_t begin = at + 7;
    const std::size_t end = pdf.find("endstream", begin);
    if (dict_start == std::string::npos || end == std::string::npos) break;
    PdfStream s{pdf.substr(dict_start, at - dict_start), pdf.substr(begin, end - begin)};
    if (s.dict.find("/FlateDecode") != std::string::npos) {
      // Room for 4 MiB; the largest stream checked, the picture, needs 320 * 240 * 3 = 230,400
      // bytes.
      std::string inflated(4 << 20, '\0');
      // Goes in as the buffer's capacity and comes back as the inflated length, to which the
      // string is then cut.
      uLongf size = static_cast<uLongf>(inflated.size());
      if (uncompress(reinterpret_cast<Bytef*>(inflated.data()), &size,
                     reinterpret_cast<const Bytef*>(s.data.data()), static_cast<uLong>(s.data.size())) == Z_OK) {
        inflated.resize(size);
        s.data = inflated;
      }
    }
    out.push_back(std::move(s));
    // Leaves the position on "endstream"; the next search hits the keyword inside it, and the
    // "end" test above skips that.
    at = end;
  }
  return out;
}

// The current transformation when the page's content draws its image, found
// by following q, Q and cm; in PDF points, y upwards.
struct Matrix {
  // Starts as the identity. A point (x, y) maps to (a x + c y + e, b x + d y + f).
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// Operands come before their operator in PDF content, so numbers are gathered until a word
// arrives. The first Do decides; without one the result is empty.
std::optional<Matrix> image_placement(const std::string& content) {
  // The identity at the bottom is never popped, so back() stays valid even if the content has a Q
  // too many.
  std::vector<Matrix> stack{Matrix{}};
  std::vector<double> numbers;
  std::istringstream in(content);
  std::string token;
  while (in >> token) {
    char* end = nullptr;
    const double value = std::strtod(token.c_str(), &end);
    // Counts as a number only if strtod consumed the whole token, so a name such as /Im7 is not
    // taken for one.
    if (end != token.c_str() && *end == '\0') {
      numbers.push_back(value);
      continue;
    }
    if (token == "q") stack.push_back(stack.back());
    else if (token == "Q" && stack.size() > 1) stack.pop_back();
    else if (token == "cm" && numbers.size() >= 6) {
      const double* n = &numbers[numbers.size() - 6];
      const Matrix m{n[0], n[1], n[2], n[3], n[4], n[5]};
      const Matrix t = stack.back();
      // The new matrix applies before the current one. With a current scale of 2 and shift of 10,
      // a cm with scale 3 and shift 5 gives scale 3 * 2 = 6 and shift 5 * 2 + 10 = 20.
      stack.back() = {m.a * t.a + m.b * t.c, m.a * t.b + m.b * t.d, m.c * t.a + m.d * t.c,
                      m.c * t.b + m.d * t.d, m.e * t.a + m.f * t.c + t.e, m.e * t.b + m.f * t.d + t.f};
    } else if (token == "Do") {
      return stack.back();
    }
    // Any other word uses up its operands; left in place, they could be counted towards the six of
    // a later cm.
    numbers.clear();
  }
  return std::nullopt;
}

// The document information's /Title, a UTF-16BE string of ASCII here.
std::string pdf_title(const std::string& pdf) {
  const std::string start = "/Title (\xFE\xFF";
  const std::size_t at = pdf.find(start);
  if (at == std::string::npos) return {};
  std::string title;
  // Each character is a zero byte and then its ASCII code, so 00 56 00 52 reads "VR". The closing
  // bracket is not a zero byte and ends the loop.
  for (std::size_t i = at + start.size(); i + 1 < pdf.size() && pdf[i] == '\0'; i += 2) title += pdf[i + 1];
  return title;
}

TEST(PrintDocumentName, TheScreenAndTheLocalTime) {
  std::tm when{};
  when.tm_year = 2025 - 1900;
  // Months count from 0, so 2 is March; the single-digit fields check the padding with zeros.
  when.tm_mon = 2;
  when.tm_mday = 7;
  when.tm_hour = 9;
  when.tm_min = 5;
  when.tm_sec = 3;
  EXPECT_EQ(print_document_name(when).toStdString(), "VR-520 screen 2025-03-07 09:05:03");
}

TEST_F(ScreenCapture, PrintsOnePageAsWideAsAWholeNumberScaleAllowsInEitherColours) {
  const struct {
    int dpi;
    PrintColours colours;
  } cases[] = {{600, PrintColours::print}, {300, PrintColours::print}, {600, PrintColours::printer}};
  for (const auto& c : cases) {
    const std::string what = std::to_string(c.dpi) + " dpi, " + (c.colours == PrintColours::print ? "print" : "printer");
    // Both 600 dpi cases write the same name, which works because each file is read back before
    // the next case prints.
    const std::string path = temp_dir() + "/print" + std::to_string(c.dpi) + ".pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(path));
    printer.setResolution(c.dpi);
    ASSERT_TRUE(print_screen(screen, printer, c.colours));

    const std::string pdf = test::file_text(path);
    // Named for the screen and the time it was printed, not for a form feed.
    EXPECT_TRUE(std::regex_match(pdf_title(pdf), std::regex("VR-520 screen \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}")))
        << "title " << pdf_title(pdf);
    const auto streams = pdf_streams(pdf);
    const PdfStream* image = nullptr;
    const PdfStream* page = nullptr;
    // The pointers aim into streams, which must outlive them. The picture is known by its
    // dictionary and the page by the Do in its content.
    for (const PdfStream& s : streams) {
      if (s.dict.find("/Subtype /Image") != std::string::npos) image = &s;
      else if (s.data.find(" Do") != std::string::npos) page = &s;
    }
    ASSERT_TRUE(image && page) << what;

    // 320 x 240 times the largest whole number of printer pixels across the
    // printable width, centred across it, at its top.
    const QRectF area = printer.pageLayout().paintRectPoints();
    const int across = printer.pageLayout().paintRectPixels(c.dpi).width();
    // Integer division drops the rest: 4760 pixels across would give 14, hence 4480 pixels, or
    // 537.6 points at 600 dpi.
    const int scale = across / screen_width;
    ASSERT_GE(scale, 2) << what;
    const double width_pt = screen_width * scale * 72.0 / c.dpi;
    const auto m = image_placement(page->data);
    ASSERT_TRUE(m.has_value());
    const double page_height = printer.pageLayout().fullRectPoints().height();
    // The image fills the unit square under the matrix, and a negative a or d mirrors it, so the
    // lower x and the higher y are picked from both ends.
    const double left = std::min(m->e, m->e + m->a);
    const double top = page_height - std::max(m->f, m->f + m->d);
    EXPECT_NEAR(std::abs(m->a), width_pt, 0.01) << what;
    EXPECT_NEAR(std::abs(m->d), width_pt * 3 / 4, 0.01) << what;
    EXPECT_NEAR(left, area.left() + (area.width() - width_pt) / 2, 0.5) << what;
    EXPECT_NEAR(top, area.top(), 0.2) << what;
    // One more step would add 320 * 72 / dpi points, 38.4 at 600 dpi; less than that may be left
    // over.
    EXPECT_GT(width_pt, area.width() - screen_width * 72.0 / c.dpi) << "fills the width to within one step";

    // The picture itself, kept lossless.
    ASSERT_NE(image->dict.find("/Width 320"), std::string::npos);
    ASSERT_NE(image->dict.find("/Height 240"), std::string::npos);
    ASSERT_EQ(image->dict.find("/DCTDecode"), std::string::npos) << "stored lossy";
    // Three bytes a pixel with no row padding, which the indexing below relies on.
    ASSERT_EQ(image->data.size(), std::size_t{320 * 240 * 3});
    const QImage print_colours = print_picture(screen);
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(image->data.data()) + 3 * (y * 320 + x);
        const std::uint32_t want = c.colours == PrintColours::print ? print_colours.pixel(x, y) & 0xFFFFFFu
                                                                    : printer_colour(expected_rgb(x, y));
        // qRgb sets the alpha byte to FF, so the wanted colour needs it as well to compare equal.
        if (qRgb(p[0], p[1], p[2]) != (want | 0xFF000000u)) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << what;
  }
}

TEST_F(ScreenCapture, ANewPictureGetsTheNextFreeNameOfItsSecondAndReplacesNone) {
  const std::string dir = temp_dir() + "/new";
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  std::tm when{};
  when.tm_year = 2025 - 1900;
  when.tm_mon = 5;
  when.tm_mday = 30;
  when.tm_hour = 23;
  when.tm_min = 59;
  when.tm_sec = 58;
  // Takes the plain name beforehand, so the first save must move on to -2 and the second, finding
  // that taken too, to -3.
  std::ofstream(dir + "/vr520-20250630-235958.png") << "keep me";
  const QImage picture = compose_picture(screen, ColourColumn::screen);
  for (const char* want : {"vr520-20250630-235958-2.png", "vr520-20250630-235958-3.png"}) {
    const Result<std::string> saved = save_new_picture(picture, dir, "png", when);
    ASSERT_TRUE(saved.ok()) << saved.cause();
    EXPECT_EQ(*saved, dir + "/" + want);
    expect_picture(QImage(QString::fromStdString(*saved)), want);
  }
  EXPECT_EQ(test::file_text(dir + "/vr520-20250630-235958.png"), "keep me");
  // A missing folder must end in an error at once, not be treated as a taken name and tried again
  // with the next number.
  const Result<std::string> refused = save_new_picture(picture, dir + "/missing", "png", when);
  EXPECT_EQ(refused.status().code(), code_for_errno(ENOENT)) << refused.cause();
}

// WCAG's relative luminance of an sRGB colour and the contrast of two.
double luminance(std::uint32_t rgb) {
  const auto linear = [](std::uint32_t c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  // The red part is shifted without a mask, so the colour's top byte must be zero.
  return 0.2126 * linear(rgb >> 16) + 0.7152 * linear((rgb >> 8) & 0xFF) + 0.0722 * linear(rgb & 0xFF);
}
double contrast(std::uint32_t a, std::uint32_t b) {
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour goes on top, so the order of arguments does not matter; black against white
  // gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(PrinterColours, EveryLayerReadsOnThePaperAndOnTheFramesBands) {
  // On screen every text lies on the black background or on the frame's
  // blue bands (the status lines, the soft-key boxes: docs/screens/live.png
  // has red, yellow, cyan and white on them), so on paper each layer colour
  // is paired with both; 4.5 : 1 is WCAG's least for small text.
  const std::uint32_t frame = sink_pixel(layer_colours[12].screen_colour) & 0xFFFFFFu;
  // These are screen colours; printer_colour turns them into what is printed, black becoming white
  // paper, before the contrast is taken.
  const std::uint32_t grounds[] = {0x000000, frame};
  for (std::size_t s = 0; s < layer_colours.size(); ++s) {
    const std::uint32_t c = sink_pixel(layer_colours[s].screen_colour) & 0xFFFFFFu;
    // The two grounds themselves are left out, since a colour against itself has a contrast of 1.
    if (c == 0 || c == frame) continue;
    for (const std::uint32_t ground : grounds)
      EXPECT_GE(contrast(printer_colour(c), printer_colour(ground)), 4.5)
          << "slot " << s << ": " << std::hex << printer_colour(c) << " on " << printer_colour(ground);
  }
}

TEST(PrinterColours, WhiteBackgroundPaleBandsAndEveryOtherLayerColourDarkOnPaper) {
  const std::uint32_t white = 0xFFFFFF;
  EXPECT_EQ(printer_colour(0x000000), white);
  // A plain weighted sum from 0 to 255, without the gamma step of luminance, so its limits cannot
  // be compared with contrast ratios.
  auto luma = [](std::uint32_t c) { return 0.3 * (c >> 16) + 0.59 * ((c >> 8) & 0xFF) + 0.11 * (c & 0xFF); };
  const std::uint32_t frame = sink_pixel(layer_colours[12].screen_colour) & 0xFFFFFFu;
  // The frame's bands lie behind texts: pale, yet not lost on white.
  EXPECT_GT(luma(printer_colour(frame)), 200.0);
  EXPECT_LT(luma(printer_colour(frame)), 245.0);
  for (const LayerColour& lc : layer_colours) {
    const std::uint32_t c = sink_pixel(lc.screen_colour) & 0xFFFFFFu;
    if (c == 0 || c == frame) continue;
    EXPECT_LT(luma(printer_colour(c)), 160.0) << std::hex << c << " must read on white";
  }
}

}  // namespace
}  // namespace vr
