// The page (HTML document, style sheet, script, logo) compiled into the
// program brotli-compressed and served from memory; nothing of the page is
// read from disk.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct PageFile {
  std::string_view name;  // "index.html"
  std::string_view mime;  // "text/html"
  std::span<const std::uint8_t> brotli;
  std::size_t size;  // decompressed
};

// Every page file the build compiled in.
std::span<const PageFile> page_files();

const PageFile* find_page_file(std::span<const PageFile> files, std::string_view name);

Result<std::string> decompress(const PageFile& file);

// The four files the page needs are there and decompress; the failure
// names the first that is not.
Result<void> check_page_files(std::span<const PageFile> files);

// The MIME type the page files are served with, by file name.
std::string_view page_mime_type(std::string_view name);

}  // namespace shell
