// Line index, statement lines, template key and source summary.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "template_extract/template_extract.h"

namespace tesvaro::template_extract {

// The result holds the offset at which each line starts: 0, then one past every '\n'. It is
// therefore never empty and is in ascending order, which the binary search in line_of_offset
// needs. "a\nbc\n" gives {0, 2, 5}, where the final newline opens an empty last line.
LineIndex build_line_starts(std::string_view source) {
  LineIndex starts;
  // Counting the newlines first gives the exact final size, so the vector is allocated once.
  starts.reserve(1 + static_cast<std::size_t>(std::count(source.begin(), source.end(), '\n')));
  starts.push_back(0);
  const char* begin = source.data();
  const char* end = begin + source.size();
  for (const char* p = begin; p < end;) {
    const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    const char* lf = static_cast<const char*>(hit);
    starts.push_back(static_cast<uint64_t>(lf - begin) + 1);
    p = lf + 1;
  }
  return starts;
}

ExtractionContext build_line_index(std::string_view source) {
  ExtractionContext context;
  context.line_starts = build_line_starts(source);
  return context;
}

uint64_t line_of_offset(const LineIndex& line_starts, uint32_t offset) {
  auto after = std::upper_bound(line_starts.begin(), line_starts.end(), uint64_t{offset});
  return static_cast<uint64_t>(after - line_starts.begin());
}

uint64_t statement_line(const pyparse::Stmt& statement, const LineIndex& line_starts) {
  using pyparse::StmtKind;
  switch (statement.kind) {
    case StmtKind::FunctionDef:
    case StmtKind::AsyncFunctionDef:
    case StmtKind::ClassDef:
    case StmtKind::Return:
    case StmtKind::Assign:
    case StmtKind::AnnAssign:
    case StmtKind::If:
    case StmtKind::With:
    case StmtKind::Try:
    case StmtKind::Import:
    case StmtKind::ImportFrom:
    case StmtKind::Expr:
      return line_of_offset(line_starts, statement.range.start);
    default:
      return 1;
  }
}

// The key is "template:" (9 characters) plus the first 8 digest bytes as 16 lowercase hex digits.
// It depends on the source bytes alone, so the same text under another filename or line number
// gets the same key.
std::string compute_template_key(std::string_view source) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  // The one-shot digest cannot fail for SHA-256 over memory short of the
  // library being unusable; a zero digest would still give a 25-character
  // key, so the result keeps its form either way.
  if (EVP_Digest(source.data(), source.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1) {
    std::memset(digest, 0, sizeof digest);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key = "template:";
  key.reserve(25);
  for (int i = 0; i < 8; ++i) {
    // High nibble first, so a byte 0xA7 is written as "a7".
    key.push_back(kHex[digest[i] >> 4]);
    key.push_back(kHex[digest[i] & 0x0F]);
  }
  return key;
}

std::string make_source_summary(uint32_t line_number, std::size_t record_count) {
  std::string summary = "compile line=";
  summary += std::to_string(line_number);
  summary += " records=";
  summary += std::to_string(record_count);
  return summary;
}

}  // namespace tesvaro::template_extract
