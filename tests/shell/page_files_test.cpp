// The page compiled into the program.
#include "shell/page_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace {

// The buffer starts at Brotli's worst-case size plus 16 spare bytes. `size` goes in as that
// capacity and comes back as the length written, to which the buffer is then cut.
std::vector<std::uint8_t> packed(const std::string& s) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(s.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const std::uint8_t*>(s.data()), &size, out.data());
  out.resize(size);
  return out;
}

TEST(PageFiles, TheFourFilesAreCompiledInAndDecompress) {
  auto files = shell::page_files();
  // The second call, in the message, is evaluated only when the assertion fails, so error() is not
  // asked of a successful result.
  ASSERT_TRUE(shell::check_page_files(files).has_value()) << shell::check_page_files(files).error();
  const std::pair<const char*, const char*> want[] = {
      {"index.html", "text/html"}, {"styles.css", "text/css"}, {"app.js", "text/javascript"}, {"logo.png", "image/png"}};
  for (const auto& [name, mime] : want) {
    SCOPED_TRACE(name);
    const auto* file = shell::find_page_file(files, name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->mime, mime);
    auto bytes = shell::decompress(*file);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), file->size);
    // Data that is already compressed, such as a PNG, can grow slightly under Brotli; up to 15
    // bytes of growth pass.
    EXPECT_LT(file->brotli.size(), file->size + 16);
  }
  EXPECT_NE(shell::decompress(*shell::find_page_file(files, "index.html"))->find("app.js"), std::string::npos);
}

TEST(PageFiles, AMissingOrDamagedFileFailsTheCheck) {
  const std::string html = "<!doctype html>", css = "body{}", js = "1;", png = "\x89PNG";
  auto h = packed(html), c = packed(css), j = packed(js), p = packed(png);
  // Half a Brotli stream has lost its end, so decoding can't finish.
  std::vector<std::uint8_t> damaged(h.begin(), h.begin() + h.size() / 2);
  const shell::PageFile complete[] = {{"index.html", "text/html", h, html.size()},
                                      {"styles.css", "text/css", c, css.size()},
                                      {"app.js", "text/javascript", j, js.size()},
                                      {"logo.png", "image/png", p, png.size()}};
  EXPECT_TRUE(shell::check_page_files(complete).has_value());
  // The span covers the first three entries, which leaves out logo.png, the fourth.
  EXPECT_EQ(shell::check_page_files(std::span(complete, 3)).error(), "the page file logo.png is missing");
  shell::PageFile broken[4] = {complete[0], complete[1], complete[2], complete[3]};
  broken[0].brotli = damaged;
  EXPECT_EQ(shell::check_page_files(broken).error(), "the page file index.html does not decompress");
  // Restoring the first entry leaves app.js as the only bad one, so the next message can't come
  // from index.html.
  broken[0] = complete[0];
  // The script is 2 bytes long and its Brotli data is still intact; the wrong size alone has to
  // fail, with the same wording as damaged data.
  broken[2].size = 99;  // the recorded size no longer matches
  EXPECT_EQ(shell::check_page_files(broken).error(), "the page file app.js does not decompress");
}

}  // namespace
