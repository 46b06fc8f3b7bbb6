// Converting one document by running pandoc.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessaflow {

struct ConvertResult {
  bool success;
  std::string message;
  std::string output_path;  // the output path on success, "" otherwise
};

// Converts `input` (format `from`) into `output` (format `to`) with pandoc and waits for it.
// Never fails: an unknown format, a converter that cannot be run and a failed conversion are
// outcomes with their own message.
[[nodiscard]] ConvertResult convert_file(std::string input, std::string output, std::string from,
                                         std::string to);

// The same with the PDF engine looked for among `pdf_engines` instead of the usual places.
[[nodiscard]] ConvertResult convert_file(std::string input, std::string output, std::string from,
                                         std::string to,
                                         std::span<const std::string_view> pdf_engines);

// True for the 16 accepted format names (exact, case-sensitive).
[[nodiscard]] bool is_supported_format(std::string_view name);

// The pandoc reader/writer name of an accepted format name; other text unchanged.
[[nodiscard]] std::string normalize_format(std::string_view name);

// The pandoc program to run: a path found on the system, else "pandoc".
[[nodiscard]] std::string find_pandoc();

// Where wkhtmltopdf is looked for, in order.
inline constexpr std::string_view kPdfEngineCandidates[] = {
    "C:\\Program Files\\wkhtmltopdf\\bin\\wkhtmltopdf.exe",
    "C:\\Program Files (x86)\\wkhtmltopdf\\bin\\wkhtmltopdf.exe",
    "/usr/bin/wkhtmltopdf",
    "/usr/local/bin/wkhtmltopdf",
};

// The PDF engine for pandoc: the first of kPdfEngineCandidates that exists, else "wkhtmltopdf".
[[nodiscard]] std::string find_pdf_engine();
// The first of `candidates` that exists, else "wkhtmltopdf".
[[nodiscard]] std::string find_pdf_engine(std::span<const std::string_view> candidates);

// True when "pandoc" occurs in `text` (case-sensitive).
[[nodiscard]] bool contains_pandoc(std::string_view text);

}  // namespace tessaflow
